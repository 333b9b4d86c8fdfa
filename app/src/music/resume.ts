// The queue kept across restarts of the app: the songs, the current one,
// the queue's name and where playback was, in the core's per-device
// preferences (`music.queue`). After a restart the player shows that song
// paused at that point; playing resumes there. Shuffle and repeat are not
// kept: a restart starts them off.
import { getPref, setPref } from "../settings/settings";

export const QUEUE_KEY = "music.queue";
// A longer queue is kept around its current song.
export const MAX_SAVED = 1000;

export interface SavedQueue {
  items: string[];
  index: number;
  name: string;
  time: number;
}

export function serializeQueue(q: SavedQueue): string | null {
  if (q.index < 0 || q.index >= q.items.length) return null;
  let items = q.items;
  let index = q.index;
  if (items.length > MAX_SAVED) {
    const from = Math.min(Math.max(0, index - MAX_SAVED / 2), items.length - MAX_SAVED);
    items = items.slice(from, from + MAX_SAVED);
    index -= from;
  }
  return JSON.stringify({ v: 1, i: items, x: index, n: q.name, t: Math.max(0, Math.floor(q.time)) });
}

// A saved queue with only the songs that still exist; nothing when the
// value is unreadable or its current song is gone.
export function parseQueue(raw: string | null, exists: (id: string) => boolean): SavedQueue | null {
  if (!raw) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  const o = v as { v?: unknown; i?: unknown; x?: unknown; n?: unknown; t?: unknown };
  if (!o || o.v !== 1 || !Array.isArray(o.i) || !Number.isInteger(o.x)) return null;
  const ids = o.i as unknown[];
  const at = o.x as number;
  if (at < 0 || at >= ids.length || typeof ids[at] !== "string" || !exists(ids[at] as string)) return null;
  const items: string[] = [];
  let index = -1;
  ids.forEach((id, p) => {
    if (typeof id !== "string" || !exists(id) || items.includes(id)) return;
    if (p === at) index = items.length;
    items.push(id);
  });
  if (index < 0) return null;
  const time = typeof o.t === "number" && Number.isFinite(o.t) && o.t > 0 ? o.t : 0;
  return { items, index, name: typeof o.n === "string" ? o.n : "", time };
}

export const readSavedQueue = () => getPref(QUEUE_KEY);
export const writeSavedQueue = (value: string | null) => setPref(QUEUE_KEY, value).catch(() => undefined);
