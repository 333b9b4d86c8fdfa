import { describe, expect, it } from "vitest";
import type { FolderPage } from "./client";
import { pickerState, type PickerAnswer } from "./picker";

const answer = (asked: string, shown: string): PickerAnswer => {
  const page: FolderPage = { folder: { id: shown, name: shown, parentId: null, top: shown === "root" }, rows: [], blocked: null };
  return { asked, page };
};

describe("folder picker answers", () => {
  it.each([
    ["nothing answered yet", null, "root", { current: false, redirect: null }],
    ["the answer for the folder browsed", answer("p", "p"), "p", { current: true, redirect: null }],
    // The user went into "p" while the top's answer was on its way: it must
    // neither enable "Mover" nor send the browse back to the top.
    ["a late answer for the folder just left", answer("root", "root"), "p", { current: false, redirect: null }],
    ["a folder that went away falls back to the top", answer("gone", "root"), "gone", { current: false, redirect: "root" }],
  ] as const)("%s", (_, held, at, want) => {
    expect(pickerState(held, at)).toEqual(want);
  });
});
