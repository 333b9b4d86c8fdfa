import { describe, expect, it } from "vitest";
import { MAX_SAVED, parseQueue, serializeQueue } from "./resume";

const all = () => true;

describe("queue kept across restarts", () => {
  it("reads back what it wrote", () => {
    const raw = serializeQueue({ items: ["a", "b", "c"], index: 1, name: "Céu Aberto", time: 42.7 });
    expect(parseQueue(raw, all)).toEqual({ items: ["a", "b", "c"], index: 1, name: "Céu Aberto", time: 42 });
    expect(serializeQueue({ items: [], index: -1, name: "", time: 0 })).toBeNull();
  });

  it("drops songs that are gone and keeps the current one in place", () => {
    const raw = serializeQueue({ items: ["a", "gone", "b", "c"], index: 2, name: "Fila", time: 5 });
    expect(parseQueue(raw, (id) => id !== "gone")).toEqual({ items: ["a", "b", "c"], index: 1, name: "Fila", time: 5 });
    // The current song itself gone: nothing to resume.
    expect(parseQueue(raw, (id) => id !== "b")).toBeNull();
  });

  it("refuses values of the wrong shape", () => {
    const bad = [null, "", "{", "[]", '{"v":2,"i":["a"],"x":0}', '{"v":1,"i":["a"],"x":1}', '{"v":1,"i":[5],"x":0}', '{"v":1,"i":"a","x":0}', '{"v":1,"i":["a"],"x":0.5}'];
    for (const raw of bad) expect(parseQueue(raw, all), String(raw)).toBeNull();
    expect(parseQueue('{"v":1,"i":["a","a",7],"x":0,"n":3,"t":-4}', all)).toEqual({ items: ["a"], index: 0, name: "", time: 0 });
  });

  it("keeps a long queue around its current song", () => {
    const items = Array.from({ length: MAX_SAVED + 500 }, (_, i) => `s${i}`);
    const q = parseQueue(serializeQueue({ items, index: 1200, name: "", time: 0 }), all)!;
    expect(q.items.length).toBe(MAX_SAVED);
    expect(q.items[q.index]).toBe("s1200");
  });
});
