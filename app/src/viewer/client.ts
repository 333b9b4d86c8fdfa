// The viewer's calls to the core: whole files through the device's file
// cache (with their progress), picture neighbours fetched ahead, EXIF facts
// of the bytes already here, media stream addresses and subtitles.
import { call, callBytes, callRaw, onEvent } from "../bridge/client";
import type { Cue } from "./player";
import type { Exif } from "./info";

// The file's whole content. `onProgress` follows the download (nothing when
// the device already holds it); aborting `signal` stops the download in the
// core too.
export async function fetchWhole(id: string, onProgress: (fraction: number) => void, signal: AbortSignal): Promise<Blob> {
  const off = onEvent("viewer-progress", (payload) => {
    const p = payload as { id?: string; progress?: number };
    if (p && p.id === id && typeof p.progress === "number") onProgress(p.progress);
  });
  const cancel = () => void call("viewer_cancel", { id }).catch(() => undefined);
  signal.addEventListener("abort", cancel);
  try {
    return await callBytes("viewer_file", { id }, signal);
  } finally {
    off();
    signal.removeEventListener("abort", cancel);
  }
}

// Errors ignored: a neighbour that cannot be fetched is simply fetched when
// it is shown.
export function prefetch(id: string): void {
  void call("viewer_prefetch", { id }).catch(() => undefined);
}

export async function readExif(bytes: Blob): Promise<Exif | null> {
  try {
    const head = bytes.slice(0, 262_144);
    const response = await callRaw("exif_read", head);
    return (await response.json()) as Exif;
  } catch {
    return null;
  }
}

export async function streamUrl(id: string): Promise<string | null> {
  try {
    const url = await call<string | null>("stream_url", { id });
    return typeof url === "string" && url ? url : null;
  } catch {
    return null;
  }
}

export interface StreamStats {
  bytes: number;
  since: number;
  lastAt: number;
  waiting: number;
}

export async function streamStats(url: string): Promise<StreamStats | null> {
  return call<StreamStats | null>("stream_stats", { url }).catch(() => null);
}

export function releaseStream(url: string): void {
  void call("stream_release", { url }).catch(() => undefined);
}

export async function loadSubtitle(bytes: Blob): Promise<Cue[]> {
  const response = await callRaw("subtitle_load", bytes);
  const body = (await response.json()) as { cues: Cue[] };
  return body.cues;
}

export interface Candidate {
  name: string;
  score: number;
}

export async function subtitleCandidates(video: string, names: string[]): Promise<{ candidates: Candidate[]; auto: number | null }> {
  if (!names.length) return { candidates: [], auto: null };
  return call("subtitle_candidates", { video, names });
}
