// Warnings before renaming, moving or trashing items that belong to an
// automatic folder (phone backup or computer folder sync).
import { tx } from "../i18n/i18n";
import { effectiveRole, type DriveItem } from "./model";
import type { DriveIndex } from "./views";

export type WarnAction = "trash" | "rename" | "move";
type Owner = { kind: "backup" | "pc"; self: boolean };

const MAX_DEPTH = 64;

// The nearest automatic folder of an item, the item itself included.
export function automaticOwner(index: DriveIndex, item: DriveItem): Owner | null {
  let cur: DriveItem | undefined = item;
  for (let depth = 0; cur && depth <= MAX_DEPTH; depth++) {
    const role = effectiveRole(cur);
    const self = cur.id === item.id;
    if (role === "backup-root" || role === "backup-bucket") return { kind: "backup", self };
    if (role === "pc-folder") return { kind: "pc", self };
    if (role === "pc-root" && self) return { kind: "pc", self };
    if (cur.parentId === "root") break;
    cur = index.byId.get(cur.parentId);
  }
  return null;
}

// In order: the first that applies to any of the items is shown.
const RULES: { kind: Owner["kind"]; self: boolean; trash: boolean; text: string }[] = [
  { kind: "backup", self: true, trash: true, text: tx("Esta pasta é usada pelo Backup do celular. Se for para a lixeira, o backup cria uma pasta nova, mas as fotos já guardadas aqui não serão enviadas de novo.") },
  { kind: "backup", self: true, trash: false, text: tx("Esta pasta é usada pelo Backup do celular. O backup vai continuar usando ela mesmo com outro nome ou em outro lugar.") },
  { kind: "backup", self: false, trash: true, text: tx("Isto faz parte do Backup do celular. O que for para a lixeira não será enviado de novo pelo celular.") },
  { kind: "pc", self: true, trash: true, text: tx("Esta pasta está sincronizada com uma pasta do computador. Se for para a lixeira, o Pelagon cria outra e envia tudo de novo.") },
  { kind: "pc", self: false, trash: true, text: tx("Isto está sincronizado com o computador. Se apagar só aqui, volta na próxima sincronização. Para apagar de vez, apague no computador.") },
  { kind: "pc", self: true, trash: false, text: tx("Esta pasta está sincronizada com o computador. A sincronização continua usando ela mesmo com outro nome ou em outro lugar.") },
  { kind: "pc", self: false, trash: false, text: tx("Isto está sincronizado com o computador. Mudanças feitas só aqui podem ser desfeitas na próxima sincronização.") },
];

// The warning text (Portuguese source) for the action, or null.
export function automaticWarning(index: DriveIndex, items: DriveItem[], action: WarnAction): string | null {
  const owners = items.map((i) => automaticOwner(index, i)).filter((o): o is Owner => o !== null);
  if (owners.length === 0) return null;
  // Backup outranks computer sync when the selection holds both.
  const kind = owners.some((o) => o.kind === "backup") ? "backup" : "pc";
  const trash = action === "trash";
  for (const rule of RULES) {
    if (rule.kind !== kind || rule.trash !== trash) continue;
    if (owners.some((o) => o.kind === kind && o.self === rule.self)) return rule.text;
  }
  return null;
}

export const WARNING_BUTTONS: Record<WarnAction, string> = {
  rename: tx("Renomear mesmo assim"),
  move: tx("Mover mesmo assim"),
  trash: tx("Mover para a lixeira"),
};
