// The last Photos searches ("photos.recent"): newest first, at most six,
// a repeated search (compared folded) moved to the front.
import { foldText } from "../drive/model";

export const RECENT_LIMIT = 6;

export function foldForRecent(text: string): string {
  return foldText(text.trim());
}

export function rememberSearch(recent: string[], query: string): string[] {
  const q = query.trim();
  if (!q) return recent.slice(0, RECENT_LIMIT);
  const key = foldForRecent(q);
  return [q, ...recent.filter((r) => foldForRecent(r) !== key)].slice(0, RECENT_LIMIT);
}
