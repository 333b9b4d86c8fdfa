// Computer folders kept in the drive: what the core's folders_list and
// "folders-state" say, and how a pair's card words its state.
import { formatDate, formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";

export type Phase = "idle" | "scanning" | "uploading" | "waiting" | "paused" | "missing" | "error";

export interface PairStatus {
  phase: Phase;
  files: number;
  bytes: number;
  total: number;
  done: number;
  bytesTotal: number;
  bytesDone: number;
  current: string;
  lastSync: number;
  message: string;
}

export interface SyncPair {
  id: string;
  localPath: string;
  localName?: string;
  remoteId: string;
  remoteParentId: string;
  remoteName: string;
  mirrorDeletes: boolean;
  paused: boolean;
  created: number;
  status: PairStatus;
  drivePath: string[];
}

export interface FoldersList {
  available: boolean;
  keepInTray: boolean;
  pairs: SyncPair[];
}

// The last segment of a local path, whatever its separators.
export function lastSegment(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return cut < 0 ? trimmed : trimmed.slice(cut + 1);
}

export function pairName(pair: Pick<SyncPair, "localName" | "localPath">): string {
  return pair.localName || lastSegment(pair.localPath);
}

// "Meu Drive › Pastas do computador › Documentos" (automatic folder names
// through the lookup, as the drive shows them).
export function drivePathText(pair: Pick<SyncPair, "drivePath">): string {
  return [translate("Meu Drive"), ...pair.drivePath.map((name) => translate(name))].join(" › ");
}

export function statusLabel(s: PairStatus): string {
  switch (s.phase) {
    case "scanning":
      return translate("Verificando alterações…");
    case "uploading":
      return translate("Enviando {0} de {1}", Math.min(s.done + 1, s.total), s.total);
    case "waiting":
      return translate("Aguardando arquivos terminarem de ser gravados");
    case "paused":
      return translate("Pausada");
    case "missing":
      return translate("Pasta não encontrada no computador");
    case "error":
      return translate("Alguns arquivos falharam");
    default:
      return translate("Tudo em dia");
  }
}

export function statusDetails(s: PairStatus, now: Date = new Date()): string {
  if (s.phase === "uploading") {
    return `${s.current} · ${formatSize(s.bytesDone)}${translate(" de ")}${formatSize(s.bytesTotal)}`;
  }
  let text = `${s.files} ${translate(s.files === 1 ? "arquivo" : "arquivos")} · ${formatSize(s.bytes)}`;
  if (s.lastSync > 0) text += (s.files > 0 ? " · " : " ") + "verificada " + formatDate(s.lastSync, true, now);
  return text;
}

// The share of the round's bytes sent, 0 to 1.
export function progressOf(s: PairStatus): number {
  if (s.phase !== "uploading" || s.bytesTotal <= 0) return s.phase === "uploading" && s.total > 0 ? s.done / s.total : 0;
  return Math.max(0, Math.min(1, s.bytesDone / s.bytesTotal));
}

// The list with the statuses of a "folders-state" event; `unknown` is true
// when the event names a pair the list lacks (the list must be asked again).
export function withStatuses(list: FoldersList, statuses: Record<string, PairStatus>): { list: FoldersList; unknown: boolean } {
  const ids = new Set(list.pairs.map((p) => p.id));
  const unknown = Object.keys(statuses).some((id) => !ids.has(id));
  return {
    list: { ...list, pairs: list.pairs.map((p) => (statuses[p.id] ? { ...p, status: statuses[p.id] } : p)) },
    unknown,
  };
}
