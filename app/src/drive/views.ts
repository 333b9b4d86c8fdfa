// What the page needs to ask the core for a drive view, and the local item
// index that the file actions work on (names in a folder, ancestors, folder
// totals). The core orders every listed view; `orderItems` remains for the
// folder picker, which lists folders the core does not page.
import { locale } from "../i18n/i18n";
import type { FiltersJson, ViewRequest } from "./client";
import type { DriveItem } from "./model";

const MAX_DEPTH = 64;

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

export class DriveIndex {
  readonly byId = new Map<string, DriveItem>();
  readonly children = new Map<string, DriveItem[]>();
  private visibleMemo = new Map<string, boolean>();
  private vaultMemo = new Map<string, boolean>();
  private statsMemo: Map<string, { size: number; count: number }> | null = null;

  constructor(readonly items: DriveItem[]) {
    for (const item of items) {
      this.byId.set(item.id, item);
      let list = this.children.get(item.parentId);
      if (!list) this.children.set(item.parentId, (list = []));
      list.push(item);
    }
  }

  // Present, not trashed, with every ancestor up to the root present and not
  // trashed, and outside the vault.
  visible(item: DriveItem): boolean {
    const known = this.visibleMemo.get(item.id);
    if (known !== undefined) return known;
    let ok = true;
    let cur: DriveItem | undefined = item;
    for (let depth = 0; ; depth++) {
      if (!cur || cur.trashedAt || cur.special === "vault" || depth > MAX_DEPTH) {
        ok = false;
        break;
      }
      if (cur.parentId === "root") break;
      const memo = this.visibleMemo.get(cur.parentId);
      if (memo !== undefined) {
        ok = memo;
        break;
      }
      cur = this.byId.get(cur.parentId);
    }
    this.visibleMemo.set(item.id, ok);
    return ok;
  }

  inVault(item: DriveItem): boolean {
    const known = this.vaultMemo.get(item.id);
    if (known !== undefined) return known;
    let inside = false;
    let cur: DriveItem | undefined = item;
    for (let depth = 0; cur && depth <= MAX_DEPTH; depth++) {
      if (cur.special === "vault") {
        inside = true;
        break;
      }
      if (cur.parentId === "root") break;
      cur = this.byId.get(cur.parentId);
    }
    this.vaultMemo.set(item.id, inside);
    return inside;
  }

  // Total size and count of live files below each folder.
  stats(folderId: string): { size: number; count: number } {
    if (!this.statsMemo) {
      const memo = new Map<string, { size: number; count: number }>();
      for (const item of this.items) {
        if (item.kind !== "file" || item.trashedAt) continue;
        let parent = item.parentId;
        for (let depth = 0; parent !== "root" && depth < MAX_DEPTH; depth++) {
          const folder = this.byId.get(parent);
          if (!folder || folder.trashedAt) break;
          const s = memo.get(parent) ?? { size: 0, count: 0 };
          s.size += item.size;
          s.count += 1;
          memo.set(parent, s);
          parent = folder.parentId;
        }
      }
      this.statsMemo = memo;
    }
    return this.statsMemo.get(folderId) ?? { size: 0, count: 0 };
  }

  effectiveSize(item: DriveItem): number {
    return item.kind === "folder" ? this.stats(item.id).size : item.size;
  }

  // Ancestors from the top down, not including the item itself.
  ancestors(item: DriveItem): DriveItem[] {
    const out: DriveItem[] = [];
    let cur = this.byId.get(item.parentId);
    for (let depth = 0; cur && depth < MAX_DEPTH; depth++) {
      out.unshift(cur);
      cur = cur.parentId === "root" ? undefined : this.byId.get(cur.parentId);
    }
    return out;
  }

  // Asked on every render of the shell; the list never changes in place.
  private total: number | null = null;
  totalSize(): number {
    if (this.total === null) {
      let total = 0;
      for (const item of this.items) if (item.kind === "file" && !item.trashedAt) total += item.size;
      this.total = total;
    }
    return this.total;
  }
}

let collator: Intl.Collator | null = null;
function names(): Intl.Collator {
  if (!collator || collator.resolvedOptions().locale.slice(0, 2) !== locale().slice(0, 2)) {
    collator = new Intl.Collator(locale(), { numeric: true, sensitivity: "base" });
  }
  return collator;
}

export function orderItems(index: DriveIndex, list: DriveItem[], sort: Sort, trash = false): DriveItem[] {
  const cmp = names().compare;
  const plain = new Intl.Collator(locale()).compare;
  const dated = (i: DriveItem) => (trash ? i.trashedAt : i.modified);
  return [...list].sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === "folder" ? -1 : 1;
    if (sort.key === "name") return sort.dir * cmp(a.name, b.name);
    if (sort.key === "modified") return sort.dir * (dated(a) - dated(b));
    const d = index.effectiveSize(a) - index.effectiveSize(b);
    return d !== 0 ? sort.dir * d : plain(a.name, b.name);
  });
}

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
