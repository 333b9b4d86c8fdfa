// The song editor's rules, apart from its page: what the fields start
// with, what counts as changed, and which songs each change reaches.
import type { Song } from "./client";

export type TextField = "ti" | "ar" | "al" | "aa" | "g";
export type NumberField = "tr" | "d" | "y";
export type Field = TextField | NumberField;

export const TEXT_FIELDS: TextField[] = ["ti", "ar", "al", "aa", "g"];
export const NUMBER_FIELDS: NumberField[] = ["tr", "d", "y"];
// Fields a check box may apply to the whole folder.
export const FOLDER_FIELDS: Field[] = ["ar", "al", "aa", "y", "g", "d"];

const UNKNOWN_ARTIST = "Artista desconhecido";
const NO_ALBUM = "Sem álbum";

export type Values = Record<Field, string>;

// The values the editor shows for a song: the library's, with the labels
// of what is unknown shown as empty fields and 0 as nothing.
export function prefill(song: Song): Values {
  const n = (v: number) => (v > 0 ? String(v) : "");
  return {
    ti: song.title,
    ar: song.artist === UNKNOWN_ARTIST ? "" : song.artist,
    al: song.album === NO_ALBUM ? "" : song.album,
    aa: song.albumArtist,
    g: song.genre,
    tr: n(song.track),
    d: n(song.disc),
    y: n(song.year),
  };
}

// A typed number: a non-negative integer, anything else 0.
export function parseNumber(text: string): number {
  const t = text.trim();
  return /^\d+$/.test(t) ? Math.min(Number(t), 999999) : 0;
}

function value(field: Field, text: string): string | number {
  return (NUMBER_FIELDS as string[]).includes(field) ? parseNumber(text) : text.trim();
}

export function isMp3(song: Pick<Song, "name" | "mime">): boolean {
  return /\.mp3$/i.test(song.name) || song.mime === "audio/mpeg";
}

export interface EditPlan {
  // Each call of music_edit: the songs and the fields they take.
  edits: { ids: string[]; fields: Partial<Record<Field, string | number>> }[];
  // How many songs change.
  songs: number;
}

// What saving does. A field counts as changed when its trimmed value
// differs from the prefilled one or its folder box is set; folder-wide
// fields go to every song of the folder, the others to this song alone.
export function planEdit(song: Song, folderSongs: Song[], initial: Values, typed: Values, wholeFolder: Set<Field>): EditPlan {
  const own: Partial<Record<Field, string | number>> = {};
  const folder: Partial<Record<Field, string | number>> = {};
  for (const f of [...TEXT_FIELDS, ...NUMBER_FIELDS]) {
    const wide = wholeFolder.has(f) && FOLDER_FIELDS.includes(f) && folderSongs.length > 1;
    if (!wide && typed[f].trim() === initial[f].trim()) continue;
    (wide ? folder : own)[f] = value(f, typed[f]);
  }
  const edits: EditPlan["edits"] = [];
  if (Object.keys(folder).length) edits.push({ ids: folderSongs.map((s) => s.id), fields: folder });
  if (Object.keys(own).length) edits.push({ ids: [song.id], fields: own });
  const reached = new Set(edits.flatMap((e) => e.ids));
  return { edits, songs: reached.size };
}

// Whether the "write into the MP3" box is offered: the folder holds MP3s
// and this song is one, or a folder-wide field is set.
export function offersMp3Write(song: Song, folderSongs: Song[], wholeFolder: Set<Field>): boolean {
  if (!folderSongs.some(isMp3) && !isMp3(song)) return false;
  return isMp3(song) || (wholeFolder.size > 0 && folderSongs.length > 1);
}
