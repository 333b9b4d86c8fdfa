import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import type { DriveItem } from "./model";
import { fileKind, folderColour } from "./model";
import { DriveIndex, filterCount, filteredSearch, folderView, nextSort, NO_FILTERS, recentView, searchGroup, sortSearch, trashView, type SearchFilters } from "./views";

afterEach(() => selectLanguage("pt"));

let seq = 0;
function item(p: Partial<DriveItem> & { name: string }): DriveItem {
  return {
    id: p.id ?? `i${++seq}`, kind: "file", parentId: "root", created: 1, modified: 1, starred: false, trashedAt: 0,
    size: 0, mime: "", totalParts: 1, hasThumb: false, ...p,
  };
}

describe("folder view", () => {
  it("puts folders first and orders names numerically, ignoring case and accents", () => {
    const index = new DriveIndex([
      item({ name: "track 10" }), item({ name: "Track 2" }), item({ name: "Zeta", kind: "folder" }),
      item({ name: "álbum", kind: "folder" }), item({ name: "Banana" }),
    ]);
    const names = (dir: 1 | -1) => folderView(index, "root", { key: "name", dir }).map((i) => i.name);
    expect(names(1)).toEqual(["álbum", "Zeta", "Banana", "Track 2", "track 10"]);
    expect(names(-1)).toEqual(["Zeta", "álbum", "track 10", "Track 2", "Banana"]);
  });

  it("hides trashed items, broken chains, the vault and optionally automatic folders", () => {
    const index = new DriveIndex([
      item({ id: "f1", name: "Docs", kind: "folder" }),
      item({ id: "f2", name: "Old", kind: "folder", trashedAt: 5 }),
      item({ name: "inside-old", parentId: "f2" }),
      item({ name: "orphan", parentId: "missing" }),
      item({ id: "v", name: "Cofre", kind: "folder", special: "vault" }),
      item({ name: "secret", parentId: "v" }),
      item({ name: "backup do CELULAR", kind: "folder" }),
      item({ name: "x", kind: "folder", special: "pc-root" }),
      item({ name: "a.txt", size: 10, parentId: "f1" }),
    ]);
    const sort = { key: "name", dir: 1 } as const;
    expect(folderView(index, "root", sort).map((i) => i.name)).toEqual(["backup do CELULAR", "Docs", "x"]);
    expect(folderView(index, "root", sort, undefined, false).map((i) => i.name)).toEqual(["Docs"]);
    expect(folderView(index, "f2", sort)).toEqual([]);
    expect(trashView(index, sort).map((i) => i.name)).toEqual(["Old"]);
    expect(index.stats("f1")).toEqual({ size: 10, count: 1 });
  });

  it("sorts by size with folder totals and by date, and flips on the same key", () => {
    const index = new DriveIndex([
      item({ id: "big", name: "Big", kind: "folder" }),
      item({ name: "in", size: 500, parentId: "big" }),
      item({ name: "Small", kind: "folder" }),
      item({ name: "b", size: 7, modified: 3 }),
      item({ name: "a", size: 7, modified: 9 }),
    ]);
    expect(folderView(index, "root", { key: "size", dir: -1 }).map((i) => i.name)).toEqual(["Big", "Small", "a", "b"]);
    expect(folderView(index, "root", { key: "modified", dir: -1 }).map((i) => i.name).slice(2)).toEqual(["a", "b"]);
    expect(nextSort({ key: "name", dir: 1 }, "name")).toEqual({ key: "name", dir: -1 });
    expect(nextSort({ key: "name", dir: 1 }, "size")).toEqual({ key: "size", dir: -1 });
    expect(nextSort({ key: "size", dir: -1 }, "name")).toEqual({ key: "name", dir: 1 });
  });

  it("chips keep the chosen kind and age", () => {
    const now = 100 * 86_400_000;
    const index = new DriveIndex([
      item({ name: "a.docx", modified: now - 1000 }),
      item({ name: "b.md", modified: now - 3 * 86_400_000 }),
      item({ name: "c.pptx", modified: now }),
      item({ name: "d.png", modified: now }),
    ]);
    const view = (type: null | "doc*" | "image", days: number | null) =>
      folderView(index, "root", { key: "name", dir: 1 }, { type, days }, true, now).map((i) => i.name);
    expect(view("doc*", null)).toEqual(["a.docx", "b.md", "c.pptx"]);
    expect(view("doc*", 1)).toEqual(["a.docx", "c.pptx"]);
    expect(view("image", 7)).toEqual(["d.png"]);
  });

  it("recent lists files only, newest first, at most 100", () => {
    const items = [item({ name: "folder", kind: "folder", modified: 1e12 })];
    for (let i = 0; i < 120; i++) items.push(item({ name: `f${i}`, modified: i }));
    const list = recentView(new DriveIndex(items));
    expect(list.length).toBe(100);
    expect(list[0].name).toBe("f119");
    expect(list.every((i) => i.kind === "file")).toBe(true);
  });
});

describe("file kinds and folder colours", () => {
  it.each([
    ["a.JPG", "", "image"],
    ["clip.mp4", "", "other"],
    ["clip.mp4", "video/mp4", "video"],
    ["x.csv", "", "sheet"],
    ["notes.md", "", "text"],
    ["main.cpp", "", "code"],
    ["doc", "application/msword", "doc"],
    ["a.tar.gz", "", "zip"],
    ["noext", "", "other"],
  ])("%s (%s) is %s", (name, mime, kind) => {
    expect(fileKind({ kind: "file", name, mime })).toBe(kind);
  });

  it("folder colours come from the stored colour, the role or the name", () => {
    const f = (p: Partial<DriveItem>) => item({ name: "Docs", kind: "folder", ...p });
    expect(folderColour(f({ color: "#EF4444" }))).toBe("#c0563f");
    expect(folderColour(f({ color: "#123456" }))).toBe("#123456");
    expect(folderColour(f({ special: "vault" }))).toBe("#9b7bff");
    expect(folderColour(f({ name: "Backup do celular" }))).toBe("#5cb8a7");
    // "Docs": h = ((68*31+111)*31+99)*31+115 = 2135643, mod 8 = 3
    expect(folderColour(f({}))).toBe("#7cc36a");
    // A long name overflows 32 bits and still lands in the first eight.
    expect(["#6c8cff", "#4aa8e8", "#5cb8a7", "#7cc36a", "#f2a93b", "#ff8f7a", "#f06f9a", "#9b7bff"]).toContain(
      folderColour(f({ name: "um nome de pasta bem comprido para estourar" })),
    );
  });
});

describe("search groups and orders", () => {
  it("groups text and code with documents", () => {
    const groups = ["a.md", "b.py", "c.docx", "d.pdf", "e.bin", "f.pptx"].map((name) => searchGroup(item({ name })));
    expect(groups).toEqual(["doc", "doc", "doc", "pdf", "other", "slides"]);
    expect(searchGroup(item({ name: "x", kind: "folder" }))).toBe("folder");
  });

  it("keeps folders first in every order", () => {
    const index = new DriveIndex([
      item({ id: "s", name: "small", size: 1, modified: 9 }),
      item({ id: "b", name: "big", size: 9, modified: 1 }),
      item({ id: "f", name: "zfolder", kind: "folder" }),
    ]);
    const list = ["s", "b", "f"].map((id) => index.byId.get(id)!);
    const names = (sort: "relevance" | "name" | "modified" | "size") => sortSearch(index, list, sort).map((i) => i.id).join("");
    expect(names("relevance")).toBe("fsb");
    expect(names("name")).toBe("fbs");
    expect(names("modified")).toBe("fsb");
    expect(names("size")).toBe("fbs");
  });
});

describe("search filters", () => {
  const GiB = 1024 ** 3;
  const now = 1000 * 86_400_000;
  const index = new DriveIndex([
    item({ id: "big", name: "Big", kind: "folder" }),
    item({ name: "movie.mkv", size: GiB, parentId: "big", modified: now }),
    item({ name: "Report final.pdf", size: 10, starred: true, modified: now - 2 * 86_400_000 }),
    item({ name: "old.pdf", size: 10, trashedAt: 5 }),
  ]);
  const names = (text: string, f: Partial<SearchFilters>) => filteredSearch(index, text, { ...NO_FILTERS, ...f }, null, now).map((i) => i.name).sort();

  it.each([
    ["size xl alone counts folder totals", "", { size: "xl" }, ["Big", "movie.mkv"]],
    ["trash alone finds nothing", "", { trash: true }, []],
    ["trash with text finds trashed items", "pdf", { trash: true }, ["old.pdf"]],
    ["types", "", { types: new Set(["pdf"]) }, ["Report final.pdf"]],
    ["date", "", { days: 1 }, ["Big", "movie.mkv"].filter((n) => n !== "Big")],
    ["starred", "", { starred: true }, ["Report final.pdf"]],
    ["text and size", "report", { size: "s" }, ["Report final.pdf"]],
  ] as [string, string, Partial<SearchFilters>, string[]][])("%s", (_n, text, f, want) => {
    expect(names(text, f)).toEqual(want);
  });

  it("counts active filters", () => {
    expect(filterCount({ ...NO_FILTERS, types: new Set(["pdf", "doc"]), size: "s", trash: true })).toBe(4);
  });
});
