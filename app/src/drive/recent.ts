// The recent-search history, kept by the core in the preferences: newest
// first, at most eight, no two entries that fold to the same text. Each
// command answers the list as it now stands; a damaged answer reads as none.
import { call } from "../bridge/client";

function strings(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export const recentSearches = (): Promise<string[]> => call<unknown>("search_recent").then(strings);
export const rememberSearch = (text: string): Promise<string[]> => call<unknown>("search_remember", { text }).then(strings);
export const forgetSearch = (text: string): Promise<string[]> => call<unknown>("search_forget", { text }).then(strings);
export const clearSearches = (): Promise<string[]> => call<unknown>("search_clear").then(strings);
