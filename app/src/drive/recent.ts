// The recent-search history kept in the core's preferences under
// `drive.recent`: newest first, at most 8, no two entries that fold to the
// same text.
import { foldText } from "./model";

export const MAX_RECENT = 8;

export function parseRecent(raw: string | null): string[] {
  if (!raw) return [];
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string").slice(0, MAX_RECENT) : [];
  } catch {
    return [];
  }
}

export function remember(list: string[], text: string): string[] {
  const t = text.trim();
  if (!t) return list;
  const key = foldText(t);
  return [t, ...list.filter((x) => foldText(x) !== key)].slice(0, MAX_RECENT);
}

export function forget(list: string[], text: string): string[] {
  const key = foldText(text);
  return list.filter((x) => foldText(x) !== key);
}
