import { describe, expect, it } from "vitest";
import { parsePlayerPrefs, parsePositions, PositionStore, resumeAt, saveDecision, withPosition, MAX_POSITIONS } from "./resume";

describe("saved positions", () => {
  it.each<[string, string | null, object]>([
    ["nothing saved", null, {}],
    ["not JSON", "{oops", {}],
    ["a list", "[1,2]", {}],
    ["entries of the wrong shape are dropped", '{"a":[30,5],"b":"x","c":[1],"d":[1,"2"]}', { a: [30, 5] }],
  ])("%s", (_, raw, want) => {
    expect(parsePositions(raw)).toEqual(want);
  });

  it("keeps 200 entries, dropping the oldest saves", () => {
    let p = {};
    for (let i = 0; i < MAX_POSITIONS; i++) p = withPosition(p, `v${i}`, 60, 1000 + i);
    p = withPosition(p, "v0", 61, 5000); // saved again: now the newest
    p = withPosition(p, "new", 42.9, 6000);
    const ids = Object.keys(p);
    expect(ids.length).toBe(MAX_POSITIONS);
    expect(ids).not.toContain("v1");
    expect(p).toMatchObject({ v0: [61, 5000], new: [42, 6000] });
  });

  it.each<[number | undefined, number, number | null]>([
    [14, 600, null],
    [16, 600, 16],
    [580, 600, null],
    [579, 600, 579],
    [undefined, 600, null],
    [100, NaN, null],
  ])("left at %s of %s: continues from %s", (saved, duration, want) => {
    expect(resumeAt(saved, duration)).toBe(want);
  });

  it.each<[number, number, string]>([
    [3, 600, "none"],
    [6, 600, "keep"],
    [590, 600, "forget"],
    [6, NaN, "keep"],
  ])("a save at %s of %s: %s", (time, duration, want) => {
    expect(saveDecision(time, duration)).toBe(want);
  });

  it("reads the core's preference once and writes every change through", async () => {
    let reads = 0;
    const written: string[] = [];
    const store = new PositionStore(
      async () => (reads++, '{"a":[100,1]}'),
      async (raw) => void written.push(raw),
      () => 77,
    );
    expect(await store.get("a")).toBe(100);
    await store.save("b", 30.6, 600);
    await store.save("a", 595, 600); // near the end: forgotten
    await store.save("c", 2, 600); // too early: nothing
    expect(reads).toBe(1);
    expect(written.map((w) => JSON.parse(w))).toEqual([{ a: [100, 1], b: [30, 77] }, { b: [30, 77] }]);
    expect(await store.get("a")).toBeUndefined();
  });

  it("counts an unreadable store as empty", async () => {
    const store = new PositionStore(() => Promise.reject(new Error("x")), async () => undefined);
    expect(await store.get("a")).toBeUndefined();
  });
});

describe("player preferences", () => {
  it.each<[string | null, string | null, string | null, object]>([
    [null, null, null, { volume: 1, rate: 1, subSize: "m" }],
    ["0.35", "1.5", "g", { volume: 0.35, rate: 1.5, subSize: "g" }],
    ["2", "3", "x", { volume: 1, rate: 1, subSize: "m" }],
    ["0", "0.5", "p", { volume: 0, rate: 0.5, subSize: "p" }],
  ])("vol %s rate %s size %s", (vol, rate, size, want) => {
    expect(parsePlayerPrefs(vol, rate, size)).toEqual(want);
  });
});
