import { describe, expect, it } from "vitest";
import { addFlash, atEnd, clampSeek, clock, cueAt, delayText, flashText, playbackFailure, rateText, showNextOffer, stepRate, subtitleFontPx, zoneAt, type Cue } from "./player";

const cues: Cue[] = [
  { start: 1, end: 3, text: "um" },
  { start: 2, end: 10, text: "longo" },
  { start: 4, end: 5, text: "dois" },
  { start: 5.5, end: 6, text: "três" },
  { start: 62.5, end: 64, text: "quatro" },
];

describe("the cue shown", () => {
  it.each<[number, number, string | null]>([
    [0.5, 0, null],
    [1, 0, "um"],
    [2.5, 0, "longo"], // the later of two overlapping cues is looked at first
    [4.2, 0, "dois"],
    [5.2, 0, "longo"], // found three cues back
    [11, 0, null],
    [63, 0, "quatro"],
    [63.6, 1, "quatro"], // a delay of 1 s shows the text later
    [62.9, 0.5, null],
    [61.6, -1, "quatro"],
  ])("at %s s with delay %s: %s", (t, delay, want) => {
    expect(cueAt(cues, t, delay)?.text ?? null).toBe(want);
  });

  it("shows nothing without cues", () => {
    expect(cueAt([], 5)).toBeNull();
  });
});

describe("texts", () => {
  it.each<[number, string]>([
    [0, "0:00"],
    [62.9, "1:02"],
    [3600, "1:00:00"],
    [7322, "2:02:02"],
    [NaN, "0:00"],
  ])("clock %s → %s", (s, want) => expect(clock(s)).toBe(want));

  it("writes the delay and the rate with a decimal comma", () => {
    expect(delayText(0.5)).toBe("+0,5 s");
    expect(delayText(-1.5)).toBe("−1,5 s");
    expect(delayText(0)).toBe("0 s");
    expect(rateText(1.5)).toBe("1,5×");
  });

  it("adds up repeated seeks on one side within 900 ms", () => {
    let f = addFlash(null, "right", 10, 0);
    f = addFlash(f, "right", 10, 400);
    f = addFlash(f, "right", 10, 1200);
    expect(flashText(f)).toBe("+30 s");
    expect(flashText(addFlash(f, "right", 10, 2200))).toBe("+10 s");
    expect(flashText(addFlash(f, "left", 10, 1300))).toBe("−10 s");
  });
});

describe("rules", () => {
  it("steps the rate within its choices", () => {
    expect(stepRate(1, true)).toBe(1.25);
    expect(stepRate(2, true)).toBe(2);
    expect(stepRate(0.5, false)).toBe(0.5);
    expect(stepRate(1.1, false)).toBe(0.75);
  });

  it("clamps seeks between the start and just before the end", () => {
    expect(clampSeek(-4, 100)).toBe(0);
    expect(clampSeek(150, 100)).toBeCloseTo(99.8);
    expect(clampSeek(30, NaN)).toBe(30);
  });

  it("splits the picture in zones", () => {
    expect(zoneAt(10, 1000)).toBe("left");
    expect(zoneAt(500, 1000)).toBe("centre");
    expect(zoneAt(700, 1000)).toBe("right");
  });

  it("offers the next video only in the last 12 seconds of a clip over 30 s", () => {
    expect(showNextOffer(20, 30)).toBe(false);
    expect(showNextOffer(20, 31)).toBe(true);
    expect(showNextOffer(18, 31)).toBe(false);
    expect(atEnd(29.5, 30)).toBe(true);
    expect(atEnd(29, 30)).toBe(false);
  });

  it("keeps the subtitle between 15 and 34 px", () => {
    expect(subtitleFontPx("m", 1280, 720)).toBeCloseTo(24.48);
    expect(subtitleFontPx("p", 400, 300)).toBe(15);
    expect(subtitleFontPx("g", 3840, 2160)).toBe(34);
  });

  it.each<[number, boolean, number, string]>([
    [4, false, 10, "format"],
    [3, false, 10, "failed"],
    [2, true, 1_572_864_000, "download"],
    [4, true, 1_572_864_001, "failed"],
  ])("media error %s (stream %s, %s bytes): %s", (code, stream, size, want) => {
    expect(playbackFailure(code, stream, size)).toBe(want);
  });
});
