// The Drive area's client of the core: the drive's summary and change
// signal, the view queries and the item operations. The page holds no item
// list: every number and list it shows is a core answer, asked again for
// what is on screen when the list's version moves. Screens call these and
// nothing else.
import { BridgeError, call, callRaw, onEvent, onReconnect } from "../bridge/client";
import type { DriveItem, Kind } from "./model";

// What the side bar and settings show of the whole drive.
export interface DriveSummary {
  version: number; // the item list's publication
  syncing?: boolean; // still loading from Telegram
  error?: string; // why the drive could not open, while the core tries again
  count: number; // items in the list
  usedBytes: number; // size of the files not in the trash
}

// The "drive-items" event: what changed in a publication, never the list.
// `reload` stands for more ids than one message carries.
export interface DriveChange {
  version: number;
  syncing?: boolean;
  error?: string;
  changed?: string[];
  removed?: string[];
  reload?: boolean;
}

export function summary(): Promise<DriveSummary> {
  return call<DriveSummary>("drive_summary");
}

// The summary, asked again whenever a newer publication is announced; a
// late answer never rolls it back. After the event socket was down it is
// asked for again, since the changes published meanwhile never arrived.
export function watchDrive(listener: (s: DriveSummary, change: DriveChange | null) => void, onError?: (e: Error) => void): () => void {
  let version = -1;
  let live = true;
  const take = (s: DriveSummary, change: DriveChange | null) => {
    if (!live || !s || typeof s.version !== "number" || s.version < version) return;
    version = s.version;
    listener(s, change);
  };
  const ask = (change: DriveChange | null) =>
    summary().then(
      (s) => take(s, change),
      (e: Error) => change === null && live && onError?.(e),
    );
  const off = onEvent("drive-items", (p) => {
    const change = p as DriveChange;
    if (!change || typeof change.version !== "number" || change.version <= version) return;
    void ask(change);
  });
  const again = onReconnect(() => void ask({ version: -1, reload: true }).catch(() => undefined));
  void ask(null);
  return () => {
    live = false;
    off();
    again();
  };
}

// ---- view queries ----
// The core orders every drive view and answers it a page at a time; the
// page never holds more of a view than it has asked for.

export type ViewSection = "folder" | "recent" | "starred" | "trash" | "offline" | "search";

// The search filters as the core reads them. `date` is null, {days} or
// {from, to} (epoch ms, both ends included).
export interface FiltersJson {
  types: string[];
  date: null | { days: number } | { from: number; to: number };
  size: null | "s" | "m" | "l" | "xl";
  here: boolean;
  starred: boolean;
  offline: boolean;
  trash: boolean;
}

export interface ViewRequest {
  section: ViewSection;
  folderId: string; // "root" or a folder id; read for "folder" only
  sort: { key: "name" | "modified" | "size"; ascending: boolean };
  chips: { type: string; days: number }; // type "" = any; days 0 = any date
  query: string; // search only: the typed text, in the search language
  filters: FiltersJson;
  searchSort: "relevance" | "name" | "modified" | "size";
  searchFolder: string; // where the search started ("root" = everywhere)
}

// One listed item: the record plus what the core worked out for it.
export interface Row extends DriveItem {
  fileKind: Kind;
  location?: string; // parent folder's name; "Meu Drive" at the top
  totalSize?: number; // folders: size of the files below
  fileCount?: number; // folders: how many files below
  score?: number; // search: name score
  highlight?: [number, number][]; // search and suggestions: UTF-16 ranges of `name`
  pinned?: boolean; // marked to be kept on this device ("Disponibilizar offline")
  held?: boolean; // its content is kept on this device for offline use
  inVault?: boolean; // the vault folder and what it holds
}

// An item as the details panel and properties show it: its row plus the
// folders above it, from the top level down.
export interface ItemRow extends Row {
  path: { id: string; name: string }[];
}

// The rows of up to ITEMS_MAX items by id, in that order; ids no longer in
// the drive are left out.
export const ITEMS_MAX = 1000;
export function itemsById(ids: string[]): Promise<{ version: number; items: ItemRow[] }> {
  return call<{ version: number; items: ItemRow[] }>("drive_items", { ids: ids.slice(0, ITEMS_MAX) });
}

export interface ViewPage {
  version: number; // the item list's publication this page was cut from
  total: number;
  offset: number;
  rows: Row[];
  folder?: { id: string; exists: boolean; inVault: boolean; path: { id: string; name: string }[] };
  query?: { terms: string[]; phrases: string[]; not: string[]; exts: string[] };
}

// Rows [offset, offset + limit) of the view; the core answers at most
// PAGE_MAX rows per call. limit 0 asks only for the total.
export const PAGE_MAX = 1000;
export function viewPage(request: ViewRequest, offset: number, limit: number): Promise<ViewPage> {
  return call<ViewPage>("drive_view", { request, offset, limit });
}

export interface NamedSuggestion {
  id: string;
  name: string;
  count: number;
  highlight: [number, number][];
}
export interface SuggestAnswer {
  version: number;
  items: Row[]; // up to 6, best first
  people: NamedSuggestion[]; // up to 2
  places: NamedSuggestion[]; // up to 2
}

export function suggest(text: string): Promise<SuggestAnswer> {
  return call<SuggestAnswer>("drive_suggest", { text });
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
  // The bytes go to the core in slices, which queues the upload as a
  // transfer job from the first slice on.
  upload: (file: Blob, parentId: string, name: string) => sendFile(file, parentId, name),
  downloadZip: (ids: string[]) => call<{ id: string; name: string; files: number }>("transfer_download_zip", { ids }),
  // Marks (on) or unmarks the items to be kept on this device; the core
  // fetches or lets go of their files in the background.
  setOffline: (ids: string[], on: boolean) => call<null>("offline_set", { ids, on }),
};

// ---- uploads ----

interface Begun {
  upload: string; // the core's spool of this file
  task: string; // its task in the transfer panel
  slice: number; // bytes per slice the core takes
}

// Sends a file of any size: announced with its size, then in order in
// slices of the size the core asks for (each a separate request, read from
// the file only when sent, so neither side holds the whole file), then
// finished. Cancelling the task in the panel makes the next slice fail with
// an AbortError, which ends the loop; any other failure tells the core to
// drop what it received.
export async function sendFile(file: Blob, parentId: string, name: string): Promise<string> {
  const lastModified = (file as Blob & { lastModified?: number }).lastModified;
  const begun = await call<Begun>("transfer_upload_begin", {
    parentId,
    name,
    mime: file.type || "",
    size: file.size,
    lastModified: typeof lastModified === "number" ? lastModified : null,
  });
  const slice = Math.max(1, Math.floor(begun.slice) || 1);
  try {
    for (let offset = 0; offset < file.size; offset += slice) {
      const part = file.slice(offset, Math.min(file.size, offset + slice));
      await callRaw("transfer_upload_chunk", part, { "x-upload": begun.upload, "x-offset": String(offset) });
    }
    await call("transfer_upload_finish", { id: begun.upload });
  } catch (e) {
    if (!(e instanceof BridgeError && e.aborted)) void call("transfer_upload_abort", { id: begun.upload }).catch(() => undefined);
    throw e;
  }
  return begun.task;
}

// ---- file actions ----
// The core decides what an action means (unique names, automatic-folder
// warnings, refusals, undo data and texts); the page asks, confirms when it
// is told to, and shows the answer.

// A Portuguese template with its arguments; `action` labels a toast's button.
export interface Message {
  text: string;
  args: string[];
  action?: string;
}

// A dialog to confirm first; its body parts are translated one by one and
// joined with single spaces.
export interface Confirmation {
  title: string;
  body: Message[];
  button: string;
  danger: boolean;
}

// One item update; `color`/`icon` null clears the folder's look.
export interface ItemChange {
  id: string;
  name?: string;
  parentId?: string;
  trashedAt?: number;
  starred?: boolean;
  color?: string | null;
  icon?: string | null;
}

export type ActionName =
  | "rename"
  | "move"
  | "drag_move"
  | "copy"
  | "duplicate"
  | "star"
  | "trash"
  | "restore"
  | "delete"
  | "empty_trash"
  | "customise"
  | "new_folder";

export interface ActionRequest {
  action: ActionName;
  ids?: string[];
  targetId?: string; // move, copy: the folder; new_folder: the parent
  name?: string; // rename, new_folder
  color?: string | null; // customise
  icon?: string | null; // customise
}

export interface Plan {
  changes: ItemChange[];
  undo: ItemChange[];
  toast?: Message;
  undoneToast?: Message;
  confirm?: Confirmation;
  vaultIds?: string[]; // vault items, which never go to the trash
  refused?: Message; // empty text: nothing to do
}

export interface Applied {
  done: boolean;
  toast?: Message;
  undoneToast?: Message;
  undo: ItemChange[];
  vaultIds?: string[];
  created: DriveItem[];
}

// The folder picker at one folder: its subfolders and whether "Mover" can
// confirm there (`blocked`: why not; an empty text says nothing).
export interface FolderPage {
  folder: { id: string; name: string; parentId: string | null; top: boolean };
  rows: DriveItem[];
  blocked: Message | null;
}

const withIds = (r: ActionRequest) => ({ ...r, ids: r.ids ?? [] });

export const actions = {
  plan: (request: ActionRequest) => call<Plan>("drive_plan", withIds(request)),
  apply: (request: ActionRequest) => call<Applied>("drive_apply", withIds(request)),
  undo: (undo: ItemChange[]) => call<null>("drive_undo", { undo }),
  folders: (folderId: string, ids: string[], purpose: "move" | "copy") =>
    call<FolderPage>("drive_folders", { folderId, ids, purpose }),
  // Each name made unique among the folder's children and the names before it.
  uniqueNames: (parentId: string, names: string[]) => call<string[]>("drive_unique_names", { parentId, names }),
};

// The search box's history, newest first.
export const searches = {
  recent: () => call<string[]>("search_recent"),
  remember: (text: string) => call<string[]>("search_remember", { text }),
  forget: (text: string) => call<string[]>("search_forget", { text }),
};
