// The drive item record as the core publishes it, and the small pieces of
// presentation logic every screen needs: the kind of a file (for icons and
// labels), folder colours and display names.
import { translate, tx } from "../i18n/i18n";

export interface DriveItem {
  id: string;
  kind: "folder" | "file";
  name: string;
  parentId: string;
  created: number;
  modified: number;
  starred: boolean;
  trashedAt: number;
  origin?: string;
  size: number;
  mime: string;
  totalParts: number;
  hash?: string;
  taken?: number;
  geo?: [number, number];
  enc?: boolean;
  color?: string;
  icon?: string;
  special?: string;
  hasThumb: boolean;
}

export type Kind = "folder" | "image" | "video" | "audio" | "pdf" | "sheet" | "slides" | "doc" | "zip" | "code" | "text" | "other";

function extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

const has = (list: string, ext: string) => ext !== "" && list.split(" ").includes(ext);

export function fileKind(item: Pick<DriveItem, "kind" | "name" | "mime">): Kind {
  if (item.kind === "folder") return "folder";
  const mime = (item.mime || "").toLowerCase();
  const ext = extension(item.name);
  if (mime.startsWith("image/") || has("heic webp jpg jpeg png gif", ext)) return "image";
  if (mime.startsWith("video/") || has("mkv mov avi", ext)) return "video";
  if (mime.startsWith("audio/") || has("mp3 ogg opus m4a wav", ext)) return "audio";
  if (mime === "application/pdf" || ext === "pdf") return "pdf";
  if (/spreadsheet|excel|csv/.test(mime) || has("xls xlsx csv ods", ext)) return "sheet";
  if (/presentation|powerpoint/.test(mime) || has("ppt pptx odp", ext)) return "slides";
  if (/word|opendocument\.text|rtf/.test(mime) || has("doc docx odt rtf", ext)) return "doc";
  if (/zip|rar|7z|tar|gzip|compressed/.test(mime) || has("zip rar 7z tar gz", ext)) return "zip";
  if (has("js ts py json html css sql xml java c cpp sh", ext)) return "code";
  if (mime.startsWith("text/") || has("txt md log", ext)) return "text";
  return "other";
}

const KIND_LABELS: Record<Kind, string> = {
  folder: tx("Pasta"),
  image: tx("Imagem"),
  video: tx("Vídeo"),
  audio: tx("Áudio"),
  pdf: tx("PDF"),
  doc: tx("Documento"),
  sheet: tx("Planilha"),
  slides: tx("Apresentação"),
  zip: tx("Arquivo compactado"),
  text: tx("Texto"),
  code: tx("Código"),
  other: tx("Arquivo"),
};

export function kindLabel(kind: Kind): string {
  return translate(KIND_LABELS[kind]);
}

const KIND_COLOURS: Record<Kind, string> = {
  folder: "var(--folder)",
  image: "#c0563f",
  video: "#b4577f",
  audio: "#7a63b0",
  pdf: "#b42332",
  doc: "#3b6ea8",
  sheet: "#2f7d55",
  slides: "#c98a1e",
  zip: "#7a756c",
  text: "#7a756c",
  other: "#7a756c",
  code: "#2f7480",
};

export function kindColour(kind: Kind): string {
  return KIND_COLOURS[kind];
}

export const PALETTE = ["#6c8cff", "#4aa8e8", "#5cb8a7", "#7cc36a", "#f2a93b", "#ff8f7a", "#f06f9a", "#9b7bff", "#8b6f5a", "#7c8597", "#1b2b4a", "#c9a227"];
const LEGACY: Record<string, string> = {
  "#ef4444": "#c0563f",
  "#f59e0b": "#d9a65b",
  "#eab308": "#b8962e",
  "#10b981": "#397b60",
  "#0ea5e9": "#3b7ea1",
  "#6366f1": "#5b6fb5",
  "#a855f7": "#66529a",
  "#ec4899": "#b4577f",
  "#78716c": "#7a756c",
};

// Folded like the core does for name comparisons: accents and case ignored.
export function foldText(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

export function effectiveRole(item: DriveItem): string | undefined {
  if (item.kind !== "folder") return undefined;
  if (item.special) return item.special;
  if (item.parentId === "root") {
    const folded = foldText(item.name);
    if (folded === foldText("Backup do celular")) return "backup-root";
    if (folded === foldText("Pastas do computador")) return "pc-root";
  }
  return undefined;
}

export function folderColour(item: DriveItem): string {
  if (item.color) return LEGACY[item.color.toLowerCase()] ?? item.color;
  const role = effectiveRole(item);
  if (role === "backup-root" || role === "backup-bucket") return "#5cb8a7";
  if (role === "pc-root" || role === "pc-folder") return "#4aa8e8";
  if (role === "vault") return "#9b7bff";
  let h = 0;
  for (const ch of item.name) h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0;
  return PALETTE[Math.abs(h) % 8];
}

// Folders the program creates by name keep their Portuguese names in
// storage and are shown translated.
const TRANSLATED_NAMES = new Set([
  tx("Backup do celular"),
  tx("Pastas do computador"),
  tx("Recebidos no Telegram"),
  tx("Músicas"),
  tx("Fotos enviadas"),
]);

export function displayName(item: Pick<DriveItem, "name">): string {
  return TRANSLATED_NAMES.has(item.name) ? translate(item.name) : item.name;
}
