import { describe, expect, it } from "vitest";
import { arrowSelect, clickSelect, EMPTY_SELECTION, selectAll, type Selection } from "./selection";

const order = ["a", "b", "c", "d", "e"];
const ids = (s: Selection) => [...s.ids].sort().join("");

describe("selection", () => {
  it("click, ctrl toggle and shift range in view order", () => {
    let s = clickSelect(EMPTY_SELECTION, "b", {}, order);
    expect(ids(s)).toBe("b");
    s = clickSelect(s, "d", { shift: true }, order);
    expect(ids(s)).toBe("bcd");
    // The anchor stays, so a second shift-click re-draws the range.
    s = clickSelect(s, "a", { shift: true }, order);
    expect(ids(s)).toBe("ab");
    s = clickSelect(s, "e", { ctrl: true }, order);
    expect(ids(s)).toBe("abe");
    s = clickSelect(s, "a", { ctrl: true }, order);
    expect(ids(s)).toBe("be");
    s = clickSelect(s, "c", {}, order);
    expect(ids(s)).toBe("c");
  });

  it("ctrl+shift adds a range to what is selected", () => {
    let s = clickSelect(EMPTY_SELECTION, "a", {}, order);
    s = clickSelect(s, "d", { ctrl: true }, order);
    s = clickSelect(s, "e", { ctrl: true, shift: true }, order);
    expect(ids(s)).toBe("ade");
  });

  it("a shift-click with a vanished anchor selects just the item", () => {
    const s = clickSelect({ ids: new Set(["z"]), anchor: "z" }, "c", { shift: true }, order);
    expect(ids(s)).toBe("c");
    expect(ids(selectAll(order))).toBe("abcde");
  });
});

describe("arrow keys", () => {
  it("move the selection and Shift extends it from the anchor", () => {
    let r = arrowSelect(EMPTY_SELECTION, null, 1, false, order);
    expect([ids(r.selection), r.current]).toEqual(["a", "a"]);
    r = arrowSelect(r.selection, r.current, 1, false, order);
    expect([ids(r.selection), r.current]).toEqual(["b", "b"]);
    r = arrowSelect(r.selection, r.current, 1, true, order);
    r = arrowSelect(r.selection, r.current, 1, true, order);
    expect([ids(r.selection), r.current]).toEqual(["bcd", "d"]);
    // Back up past the anchor: the range turns round it.
    r = arrowSelect(r.selection, r.current, -3, true, order);
    expect([ids(r.selection), r.current]).toEqual(["ab", "a"]);
    // Clamped at both ends.
    r = arrowSelect(r.selection, r.current, -1, false, order);
    expect([ids(r.selection), r.current]).toEqual(["a", "a"]);
    r = arrowSelect(r.selection, "e", 1, false, order);
    expect([ids(r.selection), r.current]).toEqual(["e", "e"]);
  });

  it("start from the end going up, and do nothing in an empty view", () => {
    expect(arrowSelect(EMPTY_SELECTION, null, -1, false, order).current).toBe("e");
    expect(arrowSelect(EMPTY_SELECTION, null, 1, false, []).current).toBeNull();
  });
});
