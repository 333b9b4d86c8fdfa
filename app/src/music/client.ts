// The Music app's calls to the core. The core keeps the library (which drive
// files are songs, their tags read from the heads of the files, albums,
// artists, playlists and the play history, shared by every device through
// the music document); the page asks for it whole and sends intents.
import { call, callBytes, onEvent } from "../bridge/client";

export interface Song {
  id: string;
  name: string;
  folder?: string;
  created?: number;
  size?: number;
  mime?: string;
  title: string;
  artist: string;
  album: string;
  albumArtist: string;
  track: number;
  year: number;
  duration: number;
  genre: string;
  disc: number;
  albumKey: string;
  artistKey: string;
  known: boolean;
}

export interface Album {
  key: string;
  title: string;
  artist: string;
  year: number;
  tracks: string[];
  duration: number;
}

export interface Artist {
  key: string;
  name: string;
  tracks: string[];
  albums: string[];
}

export interface Playlist {
  id: string;
  name: string;
  items: string[];
  created: number;
  updated: number;
}

export interface ScanState {
  running: boolean;
  done: number;
  total: number;
  paused: "" | "flood" | "play";
}

export interface Library {
  version: number;
  songs: Song[];
  albums: Album[];
  artists: Artist[];
  playlists: Playlist[];
  plays: Record<string, [number, number]>;
  scan: ScanState;
}

export const music = {
  library: () => call<Library>("music_library"),
  play: (id: string) => call("music_play", { id }).catch(() => undefined),
  scan: () => call("music_scan"),
  createPlaylist: (name: string, ids: string[]) => call<{ id: string }>("music_playlist_create", { name, ids }).then((r) => r.id),
  addToPlaylist: (id: string, ids: string[]) => call<{ added: number }>("music_playlist_edit", { id, op: "add", ids }).then((r) => r.added),
  removeFromPlaylist: (id: string, ids: string[]) => call("music_playlist_edit", { id, op: "remove", ids }),
  movePlaylistEntry: (id: string, from: number, to: number) => call("music_playlist_edit", { id, op: "move", from, to }),
  renamePlaylist: (id: string, name: string) => call("music_playlist_edit", { id, op: "rename", name }),
  deletePlaylist: (id: string) => call("music_playlist_edit", { id, op: "delete" }),
  // The editor's corrections; with `write`, MP3 files are rewritten too.
  edit: (ids: string[], fields: Record<string, string | number>, write: boolean) =>
    call<{ saved: number; rewrites: string[] }>("music_edit", { ids, fields, write }),
};

const covers = new Map<string, Promise<string | null>>();

// The song's cover as an object address, kept per song while the page lives.
export function coverUrl(id: string): Promise<string | null> {
  let hit = covers.get(id);
  if (!hit) {
    hit = callBytes("music_cover", { id }).then(
      (blob) => (blob.size > 0 ? URL.createObjectURL(blob) : null),
      () => null,
    );
    covers.set(id, hit);
  }
  return hit;
}

export function onMusicChanged(listener: () => void): () => void {
  const a = onEvent("music-changed", listener);
  const b = onEvent("drive-items", listener);
  return () => {
    a();
    b();
  };
}

export function onScan(listener: (state: ScanState) => void): () => void {
  return onEvent("music-scan", (payload) => listener(payload as ScanState));
}

// Folding for searches: lower case without accents.
export function fold(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

// Songs matching every folded word in title, artist, album, genre and name.
export function searchSongs(songs: Song[], text: string): Song[] {
  const words = fold(text).split(/\s+/).filter(Boolean);
  if (!words.length) return [];
  return songs.filter((s) => {
    const hay = fold([s.title, s.artist, s.album, s.genre, s.name].join(" "));
    return words.every((w) => hay.includes(w));
  });
}

// "3:07", "1:02:03".
export function songLength(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
}
