// Uploads chosen or dropped files into a folder. Files that come with
// relative paths (a chosen or dropped folder) recreate their folders first:
// each folder once per operation, the top one under a unique name in the
// target, deeper ones keeping their names; every file then gets a unique
// name inside its own folder. The core picks the unique names. One file
// that fails (or a folder that cannot be made, for the files inside it)
// never stops the rest of the batch; a file cancelled in the transfer panel
// is skipped without a word.
import { BridgeError } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { notify } from "../shell/services";
import { actions, ops } from "./client";

export interface UploadFile {
  file: File;
  path: string; // relative path with "/" separators, or just the name
}

export function withPaths(files: File[]): UploadFile[] {
  return files.map((file) => ({ file, path: (file as File & { webkitRelativePath?: string }).webkitRelativePath || file.name }));
}

interface Parsed {
  file: File;
  dirs: string[];
  key: string; // the folder's relative path; "" = the target
}

// `index` is not needed any more; callers may still pass it.
export async function uploadAll(entries: UploadFile[], target: string): Promise<void> {
  const parsed: Parsed[] = entries.map((e) => {
    const dirs = e.path.split("/").filter(Boolean).slice(0, -1);
    return { file: e.file, dirs, key: dirs.join("/") };
  });

  // Names inside one folder of the operation, asked once per folder: its
  // subfolders (which keep their names, so files give way to them) and then
  // its files, in order. In the target the top folders are renamed too.
  const named = new Map<string, Map<string, string>>(); // folder key → (slot → name)
  const namesIn = async (key: string, folderId: string): Promise<Map<string, string>> => {
    let names = named.get(key);
    if (names) return names;
    const dirSlots: [string, string][] = [];
    const fileSlots: [string, string][] = [];
    const seen = new Set<string>();
    parsed.forEach((p, i) => {
      const under = key === "" ? p.dirs : p.key === key || p.key.startsWith(key + "/") ? p.dirs.slice(key.split("/").length) : null;
      if (!under) return;
      if (under.length === 0) fileSlots.push([`file:${i}`, p.file.name]);
      else if (!seen.has(under[0])) {
        seen.add(under[0]);
        dirSlots.push([`dir:${under[0]}`, under[0]]);
      }
    });
    const slots = [...dirSlots, ...fileSlots].map(([slot]) => slot);
    const wanted = [...dirSlots, ...fileSlots].map(([, name]) => name);
    const unique = await actions.uniqueNames(folderId, wanted);
    names = new Map(slots.map((slot, i) => [slot, unique[i] ?? wanted[i]]));
    named.set(key, names);
    return names;
  };

  const folders = new Map<string, string>(); // relative folder path → id
  const folderFor = async (dirs: string[]): Promise<string> => {
    let parent = target;
    for (let i = 0; i < dirs.length; i++) {
      const key = dirs.slice(0, i + 1).join("/");
      let id = folders.get(key);
      if (!id) {
        const name = i === 0 ? (await namesIn("", target)).get(`dir:${dirs[0]}`)! : dirs[i];
        id = (await ops.createFolder(name, parent)).id;
        folders.set(key, id);
      }
      parent = id;
    }
    return parent;
  };

  const failedFolders = new Set<string>(); // relative paths already reported
  for (let i = 0; i < parsed.length; i++) {
    const entry = parsed[i];
    let folder = target;
    if (entry.dirs.length) {
      if ([...failedFolders].some((key) => entry.key === key || entry.key.startsWith(key + "/"))) continue;
      try {
        folder = await folderFor(entry.dirs);
      } catch (e) {
        failedFolders.add(entry.key);
        notify(translate("Erro ao criar pastas: {0}", (e as Error).message));
        continue;
      }
    }
    try {
      const name = (await namesIn(entry.key, folder)).get(`file:${i}`)!;
      await ops.upload(entry.file, folder, name);
    } catch (e) {
      if (e instanceof BridgeError && e.aborted) continue;
      notify(translate("Não foi possível concluir: {0}", `${entry.file.name}: ${(e as Error).message}`));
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
