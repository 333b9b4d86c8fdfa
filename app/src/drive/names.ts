// Sibling names: a name is taken when a live sibling folds to the same text
// (accents and case ignored); a taken name gets " (1)", " (2)", … before its
// extension.
import { foldText, type DriveItem } from "./model";
import type { DriveIndex } from "./views";

export function takenNames(index: DriveIndex, folder: string, except?: string): Set<string> {
  const taken = new Set<string>();
  for (const child of index.children.get(folder) ?? []) {
    if (child.trashedAt || child.id === except) continue;
    taken.add(foldText(child.name));
  }
  return taken;
}

// The extension starts at the last "." unless that "." is the first
// character (".bashrc" has none).
export function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

export function uniqueName(name: string, taken: Set<string>): string {
  if (!taken.has(foldText(name))) return name;
  const [base, ext] = splitExtension(name);
  for (let n = 1; ; n++) {
    const candidate = `${base} (${n})${ext}`;
    if (!taken.has(foldText(candidate))) return candidate;
  }
}

export function copyName(item: DriveItem, copySuffix: string): string {
  const [base, ext] = splitExtension(item.name);
  return base + copySuffix + ext;
}
