// One-finger gestures on the viewer: a swipe sideways steps, a swipe down
// closes, a swipe up opens the information panel (when there is one). Pure:
// the component feeds it pointer positions and applies what it answers.

export interface Swipe {
  x0: number;
  y0: number;
  t0: number;
  axis: "x" | "y" | null;
  dx: number;
  dy: number;
  t: number;
}

export interface SwipeContext {
  width: number;
  height: number;
  hasPrev: boolean;
  hasNext: boolean;
  hasInfo: boolean; // the photo extras are present
  vertical: boolean; // the content may be swiped vertically
}

export function startSwipe(x: number, y: number, t: number): Swipe {
  return { x0: x, y0: y, t0: t, axis: null, dx: 0, dy: 0, t };
}

// The direction locks once the finger has moved more than 12 px in all.
export function moveSwipe(s: Swipe, x: number, y: number, t: number): Swipe {
  const dx = x - s.x0;
  const dy = y - s.y0;
  let axis = s.axis;
  if (!axis && Math.hypot(dx, dy) > 12) axis = Math.abs(dx) > Math.abs(dy) ? "x" : "y";
  return { ...s, axis, dx, dy, t };
}

// How the content follows the finger: offset, scale and backdrop opacity.
export function swipeStyle(s: Swipe, c: SwipeContext): { x: number; y: number; scale: number; backdrop: number } {
  if (s.axis === "x") {
    const blocked = (s.dx > 0 && !c.hasPrev) || (s.dx < 0 && !c.hasNext);
    return { x: blocked ? s.dx / 4 : s.dx, y: 0, scale: 1, backdrop: 1 };
  }
  if (s.axis === "y" && c.vertical) {
    const y = s.dy < 0 && c.hasInfo ? Math.max(-60, s.dy / 2) : s.dy;
    const f = Math.max(0.25, 1 - Math.abs(s.dy) / (0.6 * c.height));
    return { x: 0, y, scale: 0.85 + 0.15 * f, backdrop: s.dy > 0 ? 0.92 * f : 1 };
  }
  return { x: 0, y: 0, scale: 1, backdrop: 1 };
}

export type SwipeOutcome = "prev" | "next" | "close" | "info" | "none";

export function endSwipe(s: Swipe, c: SwipeContext): SwipeOutcome {
  if (s.axis === "x") {
    const far = Math.abs(s.dx) > Math.min(90, 0.18 * c.width);
    if (!far) return "none";
    if (s.dx > 0) return c.hasPrev ? "prev" : "none";
    return c.hasNext ? "next" : "none";
  }
  if (s.axis === "y" && c.vertical) {
    const distance = Math.abs(s.dy);
    const elapsed = Math.max(1, s.t - s.t0);
    const far = distance > Math.min(140, 0.16 * c.height);
    const flick = distance > 40 && distance / elapsed > 0.6;
    if (!far && !flick) return "none";
    return s.dy < 0 && c.hasInfo ? "info" : "close";
  }
  return "none";
}
