import { describe, expect, it } from "vitest";
import { DEFAULTS, parseSettings, SettingsStore } from "./settings";

describe("settings record", () => {
  it.each([
    ["missing", null, DEFAULTS],
    ["not JSON", "{oops", DEFAULTS],
    ["an array", "[1,2]", DEFAULTS],
    ["older, without musicModule", '{"theme":"dark","trashDays":7}', { ...DEFAULTS, theme: "dark", trashDays: 7, musicModule: true }],
    ["out of range", '{"parallelUploads":9,"cacheMB":3,"theme":"pink","confirmTrash":"yes"}', DEFAULTS],
    ["never emptying the trash", '{"trashDays":0,"musicModule":false}', { ...DEFAULTS, trashDays: 0, musicModule: false }],
  ])("%s", (_name, raw, want) => {
    expect(parseSettings(raw)).toEqual(want);
  });

  it("merges patches, writes the whole record, tells subscribers and resets", async () => {
    const writes: (string | null)[] = [];
    const store = new SettingsStore(async (raw) => {
      writes.push(raw);
    });
    store.load('{"theme":"light"}');
    const seen: string[] = [];
    const off = store.subscribe((s) => seen.push(s.layout));
    await store.set({ layout: "list" });
    expect(store.get()).toEqual({ ...DEFAULTS, theme: "light", layout: "list" });
    expect(JSON.parse(writes[0]!)).toEqual({ ...DEFAULTS, theme: "light", layout: "list" });
    await store.reset();
    expect(store.get()).toEqual(DEFAULTS);
    expect(writes[1]).toBeNull();
    off();
    await store.set({ layout: "grid" });
    expect(seen).toEqual(["list", "auto"]);
  });
});
