// Where each video was left, and the player's remembered volume, rate and
// subtitle size. All of it lives in the core's per-device preferences
// (`video.pos`, `video.vol`, `video.rate`, `video.subSize`); the page keeps
// nothing of its own.
import { getPref, setPref } from "../settings/settings";

export const MAX_POSITIONS = 200;

// item id → [position in whole seconds, when it was saved (epoch ms)]
export type Positions = Record<string, [number, number]>;

// An unreadable value counts as empty; entries of the wrong shape are
// dropped one by one.
export function parsePositions(raw: string | null): Positions {
  if (!raw) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
  const out: Positions = {};
  for (const [id, v] of Object.entries(parsed as Record<string, unknown>)) {
    if (Array.isArray(v) && v.length === 2 && v.every((n) => typeof n === "number" && Number.isFinite(n))) out[id] = [v[0], v[1]];
  }
  return out;
}

// With a new entry, the oldest saves go once there are more than 200.
export function withPosition(positions: Positions, id: string, seconds: number, now: number): Positions {
  const out: Positions = { ...positions, [id]: [Math.floor(seconds), now] };
  const ids = Object.keys(out);
  if (ids.length > MAX_POSITIONS) {
    ids.sort((a, b) => out[a][1] - out[b][1]);
    for (const old of ids.slice(0, ids.length - MAX_POSITIONS)) delete out[old];
  }
  return out;
}

export function withoutPosition(positions: Positions, id: string): Positions {
  const out = { ...positions };
  delete out[id];
  return out;
}

// The position to continue from when a video of `duration` seconds opens:
// only past the first 15 seconds and more than 20 seconds before the end.
export function resumeAt(saved: number | undefined, duration: number): number | null {
  if (saved === undefined || !Number.isFinite(duration)) return null;
  return saved > 15 && saved < duration - 20 ? saved : null;
}

// What a save at `time` of a `duration`-second video does: keep the
// position, forget the entry (near the end), or nothing (too early).
export function saveDecision(time: number, duration: number): "keep" | "forget" | "none" {
  if (Number.isFinite(duration) && duration > 0 && duration - time < 20) return "forget";
  return time > 5 ? "keep" : "none";
}

// The store itself: reads once, writes every change through.
export class PositionStore {
  private positions: Positions | null = null;

  constructor(
    private readonly read: () => Promise<string | null> = () => getPref("video.pos"),
    private readonly write: (raw: string) => Promise<void> = (raw) => setPref("video.pos", raw),
    private readonly now: () => number = () => Date.now(),
  ) {}

  async get(id: string): Promise<number | undefined> {
    const all = await this.load();
    return all[id]?.[0];
  }

  async save(id: string, time: number, duration: number): Promise<void> {
    const decision = saveDecision(time, duration);
    if (decision === "none") return;
    const all = await this.load();
    this.positions = decision === "keep" ? withPosition(all, id, time, this.now()) : withoutPosition(all, id);
    await this.write(JSON.stringify(this.positions)).catch(() => undefined);
  }

  async forget(id: string): Promise<void> {
    const all = await this.load();
    if (!(id in all)) return;
    this.positions = withoutPosition(all, id);
    await this.write(JSON.stringify(this.positions)).catch(() => undefined);
  }

  private async load(): Promise<Positions> {
    if (!this.positions) this.positions = parsePositions(await this.read().catch(() => null));
    return this.positions;
  }
}

export const positions = new PositionStore();

export const RATES = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2];
export type SubSize = "p" | "m" | "g";

export interface PlayerPrefs {
  volume: number;
  rate: number;
  subSize: SubSize;
}

export function parsePlayerPrefs(vol: string | null, rate: string | null, subSize: string | null): PlayerPrefs {
  const v = vol === null ? NaN : Number(vol);
  const r = rate === null ? NaN : Number(rate);
  return {
    volume: Number.isFinite(v) && v >= 0 && v <= 1 ? v : 1,
    rate: RATES.includes(r) ? r : 1,
    subSize: subSize === "p" || subSize === "g" ? subSize : "m",
  };
}

export async function loadPlayerPrefs(): Promise<PlayerPrefs> {
  const [vol, rate, size] = await Promise.all([getPref("video.vol"), getPref("video.rate"), getPref("video.subSize")]);
  return parsePlayerPrefs(vol, rate, size);
}

export function savePlayerPref(name: "vol" | "rate" | "subSize", value: string): void {
  void setPref(`video.${name}`, value).catch(() => undefined);
}
