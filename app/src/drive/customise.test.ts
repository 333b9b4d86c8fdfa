import { describe, expect, it } from "vitest";
import { COLOUR_LABELS, FOLDER_ICONS, ICON_LABELS } from "./customise";
import { PALETTE } from "./model";

describe("folder colour and icon choices", () => {
  it("each has its own name, never a code", () => {
    const colours = PALETTE.map((c) => COLOUR_LABELS[c]);
    const icons = FOLDER_ICONS.map((i) => ICON_LABELS[i]);
    for (const label of [...colours, ...icons]) {
      expect(label).toBeTruthy();
      expect(label).not.toMatch(/^#|^[a-z]+$/);
    }
    expect(new Set(colours).size).toBe(PALETTE.length);
    expect(new Set(icons).size).toBe(FOLDER_ICONS.length);
  });
});
