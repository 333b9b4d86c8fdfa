// The Drive area's client of the core: the published item list and the item
// operations. Screens call these and nothing else, so each can move to a
// richer core query without touching the screens.
import { call, callRaw, onEvent } from "../bridge/client";
import type { DriveItem } from "./model";

export interface Snapshot {
  version: number;
  items: DriveItem[];
}

export function snapshot(): Promise<Snapshot> {
  return call<Snapshot>("drive_snapshot");
}

// Newer snapshots replace older ones; a late answer never rolls the list back.
export function watchItems(listener: (s: Snapshot) => void, onError?: (e: Error) => void): () => void {
  let version = -1;
  let live = true;
  const take = (s: Snapshot) => {
    if (!live || !s || !Array.isArray(s.items) || s.version < version) return;
    version = s.version;
    listener(s);
  };
  const off = onEvent("drive-items", (p) => take(p as Snapshot));
  snapshot().then(take, (e: Error) => live && onError?.(e));
  return () => {
    live = false;
    off();
  };
}

export interface Patch {
  name?: string;
  parentId?: string;
  starred?: boolean;
  trashedAt?: number;
  color?: string | null;
  icon?: string | null;
}

export const ops = {
  createFolder: (name: string, parentId: string) => call<DriveItem>("drive_create_folder", { name, parentId }),
  update: (id: string, patch: Patch) => call<DriveItem>("drive_update", { id, patch }),
  duplicate: (id: string, name: string, parentId: string | null = null) => call<DriveItem>("drive_duplicate", { id, name, parentId }),
  deleteForever: (ids: string[]) => call<null>("drive_delete_forever", { ids }),
  download: (id: string, openAfter = false) => call<unknown>("transfer_download", { id, openAfter }),
  // The bytes stream to the core, which queues the upload as a transfer job.
  upload: (file: Blob, parentId: string, name: string) =>
    callRaw("transfer_upload", file, { "x-parent": parentId, "x-name": encodeURIComponent(name), "x-mime": file.type || "" }),
  downloadZip: (ids: string[]) => call<unknown>("transfer_download_zip", { ids }),
};
