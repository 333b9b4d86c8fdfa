import { describe, expect, it } from "vitest";
import { endSwipe, moveSwipe, startSwipe, swipeStyle, type SwipeContext } from "./gestures";

const ctx: SwipeContext = { width: 1000, height: 800, hasPrev: true, hasNext: true, hasInfo: false, vertical: true };

function swipe(dx: number, dy: number, ms: number, c: SwipeContext = ctx) {
  let s = startSwipe(100, 100, 0);
  s = moveSwipe(s, 100 + dx / 2, 100 + dy / 2, ms / 2);
  s = moveSwipe(s, 100 + dx, 100 + dy, ms);
  return { outcome: endSwipe(s, c), style: swipeStyle(s, c), axis: s.axis };
}

describe("swipes", () => {
  it.each<[string, number, number, number, Partial<SwipeContext>, string]>([
    ["a short wobble", 8, 6, 100, {}, "none"],
    ["left past 90 px: next", -95, 10, 400, {}, "next"],
    ["right past 90 px: previous", 95, 10, 400, {}, "prev"],
    ["right with nothing before", 200, 0, 400, { hasPrev: false }, "none"],
    ["not far enough on a narrow screen", 70, 0, 400, { width: 400 }, "none"],
    ["far enough on a narrow screen (18%)", 73, 0, 400, { width: 400 }, "prev"],
    ["down past 128 px (16%): close", 10, 130, 600, {}, "close"],
    ["a quick flick down", 0, 60, 50, {}, "close"],
    ["a slow short drag down", 0, 60, 400, {}, "none"],
    ["up with photo extras: the panel", 0, -150, 500, { hasInfo: true }, "info"],
    ["up in the drive: close, like down", 0, -150, 500, {}, "close"],
    ["down on a document", 0, 300, 500, { vertical: false }, "none"],
  ])("%s", (_, dx, dy, ms, extra, want) => {
    expect(swipe(dx, dy, ms, { ...ctx, ...extra }).outcome).toBe(want);
  });

  it("locks the direction by the larger movement after 12 px", () => {
    expect(swipe(10, 5, 50).axis).toBeNull();
    expect(swipe(30, 20, 50).axis).toBe("x");
    expect(swipe(20, 30, 50).axis).toBe("y");
  });

  it("follows at a quarter where there is no neighbour, and fades the backdrop going down", () => {
    expect(swipe(-80, 0, 100, { ...ctx, hasNext: false }).style.x).toBe(-20);
    const down = swipe(0, 240, 100).style;
    expect(down.scale).toBeCloseTo(0.85 + 0.15 * 0.5);
    expect(down.backdrop).toBeCloseTo(0.92 * 0.5);
    expect(swipe(0, -200, 100, { ...ctx, hasInfo: true }).style.y).toBe(-60);
  });
});
