import { describe, expect, it } from "vitest";
import type { DriveItem } from "./model";
import { copyName, takenNames, uniqueName } from "./names";
import { DriveIndex } from "./views";

const file = (id: string, name: string, parentId = "root", trashedAt = 0): DriveItem => ({
  id, kind: "file", name, parentId, created: 1, modified: 1, starred: false, trashedAt, size: 1, mime: "", totalParts: 1, hasThumb: false,
});

describe("unique sibling names", () => {
  const index = new DriveIndex([file("a", "Report.pdf"), file("b", "report (1).pdf"), file("c", "Relatório"), file("d", "old.txt", "root", 5)]);

  it.each([
    ["report.pdf", "report (2).pdf"],
    ["RELATORIO", "RELATORIO (1)"],
    ["old.txt", "old.txt"],
    ["new.txt", "new.txt"],
    [".bashrc", ".bashrc"],
  ])("%s → %s", (name, want) => {
    expect(uniqueName(name, takenNames(index, "root"))).toBe(want);
  });

  it("leaves the item being renamed out of its own collision check", () => {
    expect(uniqueName("REPORT.PDF", takenNames(index, "root", "a"))).toBe("REPORT.PDF");
  });

  it("keeps a leading dot as part of the name when copying", () => {
    expect(copyName(file("x", ".bashrc"), " - cópia")).toBe(".bashrc - cópia");
    const taken = new Set(["song - copia.mp3"]);
    expect(uniqueName(copyName(file("y", "song.mp3"), " - cópia"), taken)).toBe("song - cópia (1).mp3");
  });
});
