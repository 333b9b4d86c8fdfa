// What the viewer does with each kind of file: which files open inside the
// app, how large a file may be to be shown whole, the type its bytes are
// shown as, and the video containers no browser plays.
import { fileKind, type DriveItem, type Kind } from "../drive/model";

export const MiB = 1_048_576;

export type ViewerKind = "image" | "video" | "audio" | "pdf" | "text" | "code";
const VIEWER_KINDS = new Set<Kind>(["image", "video", "audio", "pdf", "text", "code"]);

// Files at least this large go to another program even when their kind could
// be shown here.
export const PREVIEW_LIMIT = 2.5 * 1024 * MiB;

// Content downloaded whole may be at most this large, by kind. Video and
// audio that play from the stream have no limit.
export const DISPLAY_LIMITS: Record<ViewerKind, number> = {
  image: 200 * MiB,
  audio: 300 * MiB,
  pdf: 200 * MiB,
  text: 5 * MiB,
  code: 5 * MiB,
  video: 1500 * MiB,
};

// Neighbours of the picture shown are fetched ahead when smaller than this.
export const PREFETCH_BELOW = 41_943_040;

export function viewerKind(item: Pick<DriveItem, "kind" | "name" | "mime">): ViewerKind | null {
  const kind = fileKind(item);
  return VIEWER_KINDS.has(kind) ? (kind as ViewerKind) : null;
}

// Whether a file opens in the viewer rather than with another program.
export function previewable(item: DriveItem): boolean {
  return item.kind === "file" && viewerKind(item) !== null && item.size < PREVIEW_LIMIT;
}

export function tooLarge(kind: ViewerKind, size: number): boolean {
  return size > DISPLAY_LIMITS[kind];
}

const IMAGE_TYPES = new Set(["image/jpeg", "image/png", "image/gif", "image/webp", "image/avif", "image/bmp", "image/heic", "image/heif", "image/svg+xml"]);

// The type a downloaded file is shown as: the page never lets a drive file
// decide to be a document of its own (HTML, script).
export function displayType(kind: ViewerKind, mime: string): string {
  const m = (mime || "").toLowerCase().split(";")[0].trim();
  if (kind === "pdf") return "application/pdf";
  if (kind === "image") return IMAGE_TYPES.has(m) ? m : "image/jpeg";
  if (kind === "audio") return m.startsWith("audio/") ? m : "audio/mpeg";
  if (kind === "video") return m.startsWith("video/") ? m : "video/mp4";
  return "application/octet-stream";
}

const UNPLAYABLE = new Set(["avi", "wmv", "flv", "f4v", "mpg", "mpeg", "vob", "rmvb", "rm", "asf", "divx", "xvid", "m2ts", "mts", "ts", "3g2", "swf"]);

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

// Containers that no browser or phone plays: these are offered for download.
export function unplayableVideo(name: string): boolean {
  return UNPLAYABLE.has(extensionOf(name));
}

// The list the viewer steps through: the previewable files of the view,
// audio left out (it goes to the player of its own).
export function navigationList(rows: DriveItem[]): DriveItem[] {
  return rows.filter((r) => previewable(r) && viewerKind(r) !== "audio");
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// The video after `current` among its folder's files, by name: the one the
// player offers at the end.
export function nextVideo(siblings: DriveItem[], current: DriveItem): DriveItem | null {
  const videos = siblings
    .filter((s) => (s.kind === "file" && !s.trashedAt && viewerKind(s) === "video" && !unplayableVideo(s.name)) || s.id === current.id)
    .sort((a, b) => collator.compare(a.name, b.name));
  const at = videos.findIndex((v) => v.id === current.id);
  return at >= 0 && at + 1 < videos.length ? videos[at + 1] : null;
}

// Decodes text for display: invalid UTF-8 shows as replacement characters,
// never as markup.
export function decodeText(bytes: ArrayBuffer | Uint8Array): string {
  return new TextDecoder("utf-8", { fatal: false }).decode(bytes);
}

// Where a file of the drive opens: inside the app, or with a program of the
// computer (other kinds and very large files). Vault files open here too,
// decrypted by the core while the vault is open.
export function opensInViewer(item: DriveItem): boolean {
  return previewable(item);
}
