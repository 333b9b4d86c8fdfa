// What the page needs to ask the core for a drive view: sorts, chips,
// search filters and the request built from them. The core orders, counts
// and totals every view; the page keeps no items of its own.
import type { FiltersJson, ViewRequest } from "./client";

export type SortKey = "name" | "modified" | "size";
export interface Sort {
  key: SortKey;
  dir: 1 | -1;
}
export const DEFAULT_SORT: Sort = { key: "name", dir: 1 };

// Clicking the same key flips it; a new key starts ascending for names and
// descending for dates and sizes.
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, dir: current.dir === 1 ? -1 : 1 };
  return { key, dir: key === "name" ? 1 : -1 };
}

export type TypeChip = "folder" | "doc*" | "sheet" | "pdf" | "image" | "video" | "audio" | "zip";
export interface Chips {
  type: TypeChip | null;
  days: number | null;
}
export const NO_CHIPS: Chips = { type: null, days: null };

// Search type groups: documents take text and code too.
export type SearchGroup = "folder" | "doc" | "pdf" | "sheet" | "slides" | "image" | "video" | "audio" | "zip" | "other";

export type SearchSort = "relevance" | "name" | "modified" | "size";

// Search filters; all off by default.
export type SizeBucket = "s" | "m" | "l" | "xl";
export interface SearchFilters {
  types: ReadonlySet<SearchGroup>;
  days: number | null;
  period: { from: number; to: number } | null; // custom period; wins over days
  size: SizeBucket | null;
  starred: boolean;
  offline: boolean;
  trash: boolean;
}
export const NO_FILTERS: SearchFilters = { types: new Set(), days: null, period: null, size: null, starred: false, offline: false, trash: false };

export function filterCount(f: SearchFilters): number {
  return f.types.size + (f.days || f.period ? 1 : 0) + (f.size ? 1 : 0) + (f.starred ? 1 : 0) + (f.offline ? 1 : 0) + (f.trash ? 1 : 0);
}

// The filters as the core reads them; `within` is the folder a search is
// limited to (null or "root": everywhere).
export function filtersJson(f: SearchFilters, within: string | null): FiltersJson {
  return {
    types: [...f.types],
    date: f.period ? { from: f.period.from, to: f.period.to } : f.days ? { days: f.days } : null,
    size: f.size,
    here: !!within && within !== "root",
    starred: f.starred,
    offline: f.offline,
    trash: f.trash,
  };
}

export type ViewKind = "drive" | "recent" | "starred" | "trash" | "offline" | "search";

// The question for the core behind the view on screen.
export function viewRequest(v: {
  section: ViewKind;
  folder: string;
  sort: Sort;
  chips: Chips;
  query: string;
  filters: SearchFilters;
  searchSort: SearchSort;
  within: string | null;
}): ViewRequest {
  const search = v.section === "search";
  return {
    section: v.section === "drive" ? "folder" : v.section,
    folderId: v.section === "drive" ? v.folder : "root",
    sort: { key: v.sort.key, ascending: v.sort.dir === 1 },
    chips: v.section === "drive" ? { type: v.chips.type ?? "", days: v.chips.days ?? 0 } : { type: "", days: 0 },
    query: search ? v.query : "",
    filters: filtersJson(search ? v.filters : NO_FILTERS, search ? v.within : null),
    searchSort: v.searchSort,
    searchFolder: search && v.within ? v.within : "root",
  };
}

// A custom period runs from the start of its first day to the end of its
// last, local time, whichever way round the days were given.
export function periodOf(first: string, last: string): { from: number; to: number } | null {
  const day = (s: string) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
    return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
  };
  let a = day(first);
  let b = day(last);
  if (!a || !b) return null;
  if (a > b) [a, b] = [b, a];
  return { from: a.getTime(), to: new Date(b.getFullYear(), b.getMonth(), b.getDate(), 23, 59, 59, 999).getTime() };
}
