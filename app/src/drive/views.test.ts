import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import type { DriveItem } from "./model";
import { fileKind, folderColour } from "./model";
import {
  DEFAULT_SORT, filterCount, filtersJson, nextSort, NO_CHIPS, NO_FILTERS, periodOf, viewRequest,
  type SearchFilters, type SearchSort, type ViewKind,
} from "./views";

afterEach(() => selectLanguage("pt"));

let seq = 0;
function item(p: Partial<DriveItem> & { name: string }): DriveItem {
  return {
    id: p.id ?? `i${++seq}`, kind: "file", parentId: "root", created: 1, modified: 1, starred: false, trashedAt: 0,
    size: 0, mime: "", totalParts: 1, hasThumb: false, ...p,
  };
}

describe("sorts", () => {
  it("flips the same sort key and starts a new one in its own direction", () => {
    expect(nextSort({ key: "name", dir: 1 }, "name")).toEqual({ key: "name", dir: -1 });
    expect(nextSort({ key: "name", dir: 1 }, "size")).toEqual({ key: "size", dir: -1 });
    expect(nextSort({ key: "size", dir: -1 }, "name")).toEqual({ key: "name", dir: 1 });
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

describe("view requests", () => {
  const base = {
    section: "drive" as ViewKind, folder: "root", sort: DEFAULT_SORT, chips: NO_CHIPS, query: "", filters: NO_FILTERS,
    searchSort: "relevance" as SearchSort, within: null as string | null,
  };

  it("asks for the folder with its sort and chips, and leaves search fields at rest", () => {
    const r = viewRequest({ ...base, folder: "f1", sort: { key: "size", dir: -1 }, chips: { type: "doc*", days: 7 }, query: "ignored", within: "f1" });
    expect(r).toEqual({
      section: "folder", folderId: "f1", sort: { key: "size", ascending: false }, chips: { type: "doc*", days: 7 }, query: "",
      filters: { types: [], date: null, size: null, here: false, starred: false, offline: false, trash: false },
      searchSort: "relevance", searchFolder: "root",
    });
  });

  it.each([
    ["everywhere", null, false, "root"],
    ["only in a folder", "f9", true, "f9"],
    ["only in the top level means everywhere", "root", false, "root"],
  ] as [string, string | null, boolean, string][])("searches %s", (_n, within, here, folder) => {
    const r = viewRequest({ ...base, section: "search", folder: "f1", query: "\"annual report\" -draft .pdf", within, chips: { type: "pdf", days: 1 } });
    expect(r.section).toBe("search");
    expect(r.query).toBe("\"annual report\" -draft .pdf");
    expect(r.folderId).toBe("root");
    expect(r.chips).toEqual({ type: "", days: 0 });
    expect(r.filters.here).toBe(here);
    expect(r.searchFolder).toBe(folder);
  });

  it("sends the filters the way the core reads them; a custom period wins over days", () => {
    const filters: SearchFilters = { ...NO_FILTERS, types: new Set(["pdf", "doc"]), days: 7, size: "xl", starred: true, offline: true, trash: true };
    expect(filtersJson(filters, null)).toEqual({ types: ["pdf", "doc"], date: { days: 7 }, size: "xl", here: false, starred: true, offline: true, trash: true });
    expect(filtersJson({ ...filters, period: { from: 1, to: 2 } }, "f1").date).toEqual({ from: 1, to: 2 });
    expect(filterCount({ ...filters, period: { from: 1, to: 2 } })).toBe(7);
  });

  it("turns a chosen period into whole local days, either way round", () => {
    const p = periodOf("2025-03-09", "2025-03-05")!;
    expect(p.from).toBe(new Date(2025, 2, 5).getTime());
    expect(p.to).toBe(new Date(2025, 2, 9, 23, 59, 59, 999).getTime());
    expect(periodOf("", "2025-03-05")).toBeNull();
  });
});
