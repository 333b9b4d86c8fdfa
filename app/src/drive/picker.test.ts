import { describe, expect, it } from "vitest";
import type { DriveItem } from "./model";
import { insideMoved } from "./picker";
import { DriveIndex } from "./views";

const folder = (id: string, parentId = "root"): DriveItem => ({
  id, kind: "folder", name: id, parentId, created: 0, modified: 0, starred: false, trashedAt: 0, size: 0, mime: "", totalParts: 0, hasThumb: false,
});

describe("moving a folder into itself", () => {
  const index = new DriveIndex([folder("a"), folder("b", "a"), folder("c", "b"), folder("d")]);
  it.each([
    ["a", true],
    ["b", true],
    ["c", true],
    ["d", false],
    ["root", false],
  ])("target %s blocked: %s", (target, blocked) => {
    expect(insideMoved(index, target, new Set(["a"]))).toBe(blocked);
  });
});
