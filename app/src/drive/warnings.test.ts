import { describe, expect, it } from "vitest";
import type { DriveItem } from "./model";
import { automaticWarning, type WarnAction } from "./warnings";
import { DriveIndex } from "./views";

const it_ = (id: string, parentId: string, p: Partial<DriveItem> = {}): DriveItem => ({
  id, kind: "folder", name: id, parentId, created: 0, modified: 0, starred: false, trashedAt: 0, size: 0, mime: "", totalParts: 0, hasThumb: false, ...p,
});

// A phone backup (by name, no role), a bucket inside it, a computer-sync
// root with one synced folder, and a plain folder.
const index = new DriveIndex([
  it_("bk", "root", { name: "Backup do Celular" }),
  it_("bucket", "bk", { special: "backup-bucket" }),
  it_("photo", "bucket", { kind: "file" }),
  it_("pcroot", "root", { special: "pc-root" }),
  it_("pcf", "pcroot", { special: "pc-folder" }),
  it_("doc", "pcf", { kind: "file" }),
  it_("loose", "pcroot", { kind: "file" }),
  it_("plain", "root"),
]);

const start = (t: string | null) => (t === null ? null : t.split(".")[0]);

describe("automatic-folder warnings", () => {
  it.each([
    [["bk"], "trash", "Esta pasta é usada pelo Backup do celular"],
    [["bucket"], "rename", "Esta pasta é usada pelo Backup do celular"],
    [["photo"], "trash", "Isto faz parte do Backup do celular"],
    [["photo"], "move", null],
    [["pcf"], "trash", "Esta pasta está sincronizada com uma pasta do computador"],
    [["doc"], "trash", "Isto está sincronizado com o computador"],
    [["pcroot"], "move", "Esta pasta está sincronizada com o computador"],
    [["doc"], "rename", "Isto está sincronizado com o computador"],
    // Directly under the computer root, but not in a synced folder.
    [["loose"], "trash", null],
    [["plain"], "trash", null],
    // Backup outranks computer sync.
    [["doc", "photo"], "trash", "Isto faz parte do Backup do celular"],
    [["doc", "bk"], "move", "Esta pasta é usada pelo Backup do celular"],
  ] as [string[], WarnAction, string | null][])("%j %s", (ids, action, want) => {
    const items = ids.map((id) => index.byId.get(id)!);
    expect(start(automaticWarning(index, items, action))).toBe(want);
  });
});
