// The video player's rules that do not need a video element: the cue shown
// at a time, time and delay texts, seeking bounds, the pointer zones, the
// next-video offer and the subtitle size.
import { RATES, type SubSize } from "./resume";

export interface Cue {
  start: number;
  end: number;
  text: string;
}

// The cue at playback time `t` with the subtitle delayed by `delay`
// seconds; cues sorted by start. Looks at the last cue starting at or before
// the time and up to three before it (cues may overlap).
export function cueAt(cues: Cue[], t: number, delay = 0): Cue | null {
  const time = t - delay;
  let lo = 0;
  let hi = cues.length - 1;
  let last = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (cues[mid].start <= time) {
      last = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  for (let i = last; i >= 0 && i >= last - 3; i--) {
    if (cues[i].start <= time && time < cues[i].end) return cues[i];
  }
  return null;
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

// m:ss, or h:mm:ss from an hour.
export function clock(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

// "+0,5 s", "−1 s", "0 s": the delay with its sign and a decimal comma.
export function delayText(delay: number): string {
  const sign = delay > 0 ? "+" : delay < 0 ? "−" : "";
  return `${sign}${String(Math.abs(delay)).replace(".", ",")} s`;
}

// "1,5×"
export function rateText(rate: number): string {
  return `${String(rate).replace(".", ",")}×`;
}

export function stepRate(rate: number, up: boolean): number {
  const at = RATES.indexOf(rate);
  const i = at < 0 ? RATES.indexOf(1) : at;
  return RATES[Math.max(0, Math.min(RATES.length - 1, i + (up ? 1 : -1)))];
}

// Seeks stay between the start and just before the end.
export function clampSeek(time: number, duration: number): number {
  const end = Number.isFinite(duration) && duration > 0 ? duration - 0.2 : Infinity;
  return Math.max(0, Math.min(end, time));
}

// The left and right 35% of the picture are the seek zones.
export function zoneAt(x: number, width: number): "left" | "centre" | "right" {
  if (width <= 0) return "centre";
  const f = x / width;
  return f < 0.35 ? "left" : f > 0.65 ? "right" : "centre";
}

// Repeated seeks on one side within 900 ms add up in the flash label.
export interface Flash {
  side: "left" | "right";
  seconds: number;
  at: number;
}

export function addFlash(previous: Flash | null, side: "left" | "right", seconds: number, now: number): Flash {
  if (previous && previous.side === side && now - previous.at <= 900) return { side, seconds: previous.seconds + seconds, at: now };
  return { side, seconds, at: now };
}

export function flashText(f: Flash): string {
  return `${f.side === "left" ? "−" : "+"}${f.seconds} s`;
}

// The "A seguir" card shows in the last 12 seconds of a video longer than
// 30 seconds.
export function showNextOffer(time: number, duration: number): boolean {
  return Number.isFinite(duration) && duration > 30 && duration - time < 12;
}

// Playback stopped at the end: within 0.6 s of it.
export function atEnd(time: number, duration: number): boolean {
  return Number.isFinite(duration) && duration > 0 && duration - time <= 0.6;
}

// The subtitle font: 3.4% of the smaller window side, scaled by the chosen
// size and kept between 15 and 34 px.
export function subtitleFontPx(size: SubSize, width: number, height: number): number {
  const scale = size === "p" ? 0.8 : size === "g" ? 1.3 : 1;
  const base = 0.034 * Math.min(width, height) * scale;
  return Math.max(15, Math.min(34, base));
}

// What a media error means for the viewer: code 4 on a downloaded copy is a
// format this device cannot play; an error of the stream of a file that can
// be downloaded whole retries that way; anything else cannot be played here.
export function playbackFailure(code: number, fromStream: boolean, size: number): "format" | "download" | "failed" {
  if (fromStream && size <= 1_572_864_000) return "download";
  if (!fromStream && code === 4) return "format";
  return "failed";
}
