// Uploads chosen or dropped files into a folder. Files that come with
// relative paths (a chosen or dropped folder) recreate their folders first:
// each folder once per operation, the top one under a unique name in the
// target, deeper ones keeping their names; every file then gets a unique
// name inside its own folder.
import { translate } from "../i18n/i18n";
import { notify } from "../shell/services";
import { ops } from "./client";
import { foldText } from "./model";
import { takenNames, uniqueName } from "./names";
import type { DriveIndex } from "./views";

export interface UploadFile {
  file: File;
  path: string; // relative path with "/" separators, or just the name
}

export function withPaths(files: File[]): UploadFile[] {
  return files.map((file) => ({ file, path: (file as File & { webkitRelativePath?: string }).webkitRelativePath || file.name }));
}

export async function uploadAll(index: DriveIndex | null, entries: UploadFile[], target: string): Promise<void> {
  const taken = new Map<string, Set<string>>();
  const takenIn = (folder: string) => {
    let set = taken.get(folder);
    if (!set) taken.set(folder, (set = index ? takenNames(index, folder) : new Set()));
    return set;
  };
  const folders = new Map<string, string>(); // relative folder path → id
  const folderFor = async (dirs: string[]): Promise<string> => {
    let parent = target;
    for (let i = 0; i < dirs.length; i++) {
      const key = dirs.slice(0, i + 1).join("/");
      let id = folders.get(key);
      if (!id) {
        const name = i === 0 ? uniqueName(dirs[i], takenIn(parent)) : dirs[i];
        takenIn(parent).add(foldText(name));
        id = (await ops.createFolder(name, parent)).id;
        folders.set(key, id);
      }
      parent = id;
    }
    return parent;
  };
  for (const entry of entries) {
    const parts = entry.path.split("/").filter(Boolean);
    const dirs = parts.slice(0, -1);
    let folder = target;
    if (dirs.length) {
      try {
        folder = await folderFor(dirs);
      } catch (e) {
        notify(translate("Erro ao criar pastas: {0}", (e as Error).message));
        return;
      }
    }
    const name = uniqueName(entry.file.name, takenIn(folder));
    takenIn(folder).add(foldText(name));
    try {
      await ops.upload(entry.file, folder, name);
    } catch (e) {
      notify(translate("Não foi possível concluir: {0}", (e as Error).message));
      return;
    }
  }
}

// Files dropped from the system, with the paths of dropped folders read
// through the drop's directory entries (every batch of each directory).
interface Entry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?: (ok: (f: File) => void, fail: (e: unknown) => void) => void;
  createReader?: () => { readEntries: (ok: (list: Entry[]) => void, fail: (e: unknown) => void) => void };
}

async function walk(entry: Entry, prefix: string, out: UploadFile[]): Promise<void> {
  if (entry.isFile && entry.file) {
    const file = await new Promise<File>((ok, fail) => entry.file!(ok, fail));
    out.push({ file, path: prefix + file.name });
  } else if (entry.isDirectory && entry.createReader) {
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise<Entry[]>((ok, fail) => reader.readEntries(ok, fail));
      if (batch.length === 0) break;
      for (const child of batch) await walk(child, `${prefix}${entry.name}/`, out);
    }
  }
}

export async function filesFromDrop(dt: DataTransfer): Promise<UploadFile[]> {
  const entries: Entry[] = [];
  for (const item of Array.from(dt.items ?? [])) {
    const entry = (item as DataTransferItem & { webkitGetAsEntry?: () => Entry | null }).webkitGetAsEntry?.();
    if (entry) entries.push(entry);
  }
  if (entries.length === 0) return withPaths(Array.from(dt.files));
  const out: UploadFile[] = [];
  for (const entry of entries) await walk(entry, "", out);
  return out;
}
