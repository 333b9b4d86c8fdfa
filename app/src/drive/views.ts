// The rows of a drive view, computed from the published item list.
//
// The core is growing view queries of its own (with the full search
// language); until a query is offered these local versions keep the screens
// usable. They follow the same visibility and order rules.
import { locale } from "../i18n/i18n";
import { effectiveRole, fileKind, foldText, type DriveItem, type Kind } from "./model";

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

  totalSize(): number {
    let total = 0;
    for (const item of this.items) if (item.kind === "file" && !item.trashedAt) total += item.size;
    return total;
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

const DAY = 86_400_000;

export function chipMatches(item: DriveItem, chips: Chips, now: number): boolean {
  if (chips.type) {
    const kind: Kind = fileKind(item);
    if (chips.type === "doc*") {
      if (kind !== "doc" && kind !== "text" && kind !== "slides") return false;
    } else if (kind !== chips.type) return false;
  }
  if (chips.days && item.modified < now - chips.days * DAY) return false;
  return true;
}

export function folderView(
  index: DriveIndex,
  folder: string,
  sort: Sort,
  chips: Chips = NO_CHIPS,
  showSpecialInRoot = true,
  now = Date.now(),
): DriveItem[] {
  const list = (index.children.get(folder) ?? []).filter((item) => {
    if (!index.visible(item)) return false;
    if (folder === "root" && !showSpecialInRoot && effectiveRole(item)) return false;
    return chipMatches(item, chips, now);
  });
  return orderItems(index, list, sort);
}

export function recentView(index: DriveIndex): DriveItem[] {
  return index.items
    .filter((i) => i.kind === "file" && index.visible(i))
    .sort((a, b) => b.modified - a.modified)
    .slice(0, 100);
}

export function starredView(index: DriveIndex, sort: Sort): DriveItem[] {
  return orderItems(index, index.items.filter((i) => i.starred && index.visible(i)), sort);
}

// Tops of trashed trees: a trashed folder stands for what is inside it.
export function trashView(index: DriveIndex, sort: Sort): DriveItem[] {
  const list = index.items.filter((i) => {
    if (!i.trashedAt || index.inVault(i)) return false;
    const parent = index.byId.get(i.parentId);
    return !parent || !parent.trashedAt;
  });
  return orderItems(index, list, sort, true);
}

// Plain name search used until the core answers searches: every word typed
// must appear in the folded name.
export function simpleSearch(index: DriveIndex, text: string, within: string | null = null): DriveItem[] {
  const words = foldText(text).split(/[^\p{L}\p{N}.]+/u).filter(Boolean);
  if (words.length === 0) return [];
  const hits = index.items.filter((i) => {
    if (!index.visible(i)) return false;
    if (within && within !== "root" && !index.ancestors(i).some((a) => a.id === within)) return false;
    const name = foldText(i.name);
    return words.every((w) => name.includes(w));
  });
  return orderItems(index, hits, DEFAULT_SORT);
}

// Search type groups: documents take text and code too.
export type SearchGroup = "folder" | "doc" | "pdf" | "sheet" | "slides" | "image" | "video" | "audio" | "zip" | "other";
export function searchGroup(item: DriveItem): SearchGroup {
  const kind = fileKind(item);
  if (kind === "doc" || kind === "text" || kind === "code") return "doc";
  if (kind === "folder" || kind === "pdf" || kind === "sheet" || kind === "slides" || kind === "image" || kind === "video" || kind === "audio" || kind === "zip") return kind;
  return "other";
}

export type SearchSort = "relevance" | "name" | "modified" | "size";

// Folders first; then the chosen order (relevance keeps the order found).
export function sortSearch(index: DriveIndex, list: DriveItem[], sort: SearchSort): DriveItem[] {
  if (sort === "relevance") return [...list].sort((a, b) => (a.kind === b.kind ? 0 : a.kind === "folder" ? -1 : 1));
  if (sort === "name") return orderItems(index, list, { key: "name", dir: 1 });
  if (sort === "modified") return orderItems(index, list, { key: "modified", dir: -1 });
  return orderItems(index, list, { key: "size", dir: -1 });
}

// Search filters; all off by default.
export type SizeBucket = "s" | "m" | "l" | "xl";
export interface SearchFilters {
  types: ReadonlySet<SearchGroup>;
  days: number | null;
  size: SizeBucket | null;
  starred: boolean;
  trash: boolean;
}
export const NO_FILTERS: SearchFilters = { types: new Set(), days: null, size: null, starred: false, trash: false };

const MIB = 1024 * 1024;
const BUCKETS: Record<SizeBucket, [number, number]> = {
  s: [0, 10 * MIB],
  m: [10 * MIB, 100 * MIB],
  l: [100 * MIB, 1024 * MIB],
  xl: [1024 * MIB, Infinity],
};

export function filterCount(f: SearchFilters): number {
  return f.types.size + (f.days ? 1 : 0) + (f.size ? 1 : 0) + (f.starred ? 1 : 0) + (f.trash ? 1 : 0);
}

// Name words plus filters. With no words, results come only from filters
// other than the trash one.
export function filteredSearch(index: DriveIndex, text: string, f: SearchFilters, within: string | null = null, now = Date.now()): DriveItem[] {
  const words = foldText(text).split(/[^\p{L}\p{N}.]+/u).filter(Boolean);
  if (words.length === 0 && f.types.size === 0 && !f.days && !f.size && !f.starred) return [];
  return index.items.filter((i) => {
    if (f.trash ? !i.trashedAt || index.inVault(i) : !index.visible(i)) return false;
    if (words.length && !words.every((w) => foldText(i.name).includes(w))) return false;
    if (f.types.size && !f.types.has(searchGroup(i))) return false;
    if (f.days && i.modified < now - f.days * 86_400_000) return false;
    if (f.size) {
      const [lo, hi] = BUCKETS[f.size];
      const s = index.effectiveSize(i);
      if (s < lo || s >= hi) return false;
    }
    if (f.starred && !i.starred) return false;
    if (within && within !== "root" && !index.ancestors(i).some((a) => a.id === within)) return false;
    return true;
  });
}
