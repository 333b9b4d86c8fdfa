// The Photos app's calls to the core. The core keeps the library (which
// items are photos, their dates and places, trips, albums); the page asks
// for rows and summaries and sends intents.
import { call, onEvent } from "../bridge/client";
import type { DriveItem } from "../drive/model";

export type PhotoViewName = "timeline" | "favorites" | "videos" | "screenshots" | "trash" | "place" | "trip" | "album" | "person" | "search";
export type Zoom = "day" | "month" | "year";

export type PhotoRow =
  | { t: "month"; key: string; date: number; count: number }
  | { t: "day"; key: string; date: number; count: number; city?: string }
  | { t: "year"; key: string; date: number; count: number; cover: DriveItem; month: string }
  | { t: "item"; item: DriveItem; date: number; video?: boolean; place?: string };

export interface PlaceCard {
  key: string;
  label: string;
  city: string;
  admin: string;
  cc: string;
  country: string;
  count: number;
  last: number;
  lat: number;
  lon: number;
  cover?: DriveItem;
}

export interface TripCard {
  id: string;
  city: string;
  start: number;
  end: number;
  count: number;
  places: string[];
  cover?: DriveItem;
}

export interface AlbumCard {
  id: string;
  name: string;
  count: number;
  created: number;
  updated: number;
  cover?: DriveItem;
}

export interface PhotoPrefs {
  photoBackup: boolean;
  photoFolders: string[];
  faces: boolean;
  things: boolean;
  u: number;
}

export interface PhotoPage {
  version: number;
  total: number;
  items: number;
  offset: number;
  rows: PhotoRow[];
  album?: AlbumCard;
  trip?: TripCard;
  place?: PlaceCard;
}

export interface Summary {
  version: number;
  prefs: PhotoPrefs;
  counts: { media: number; photos: number; favorites: number; videos: number; screenshots: number; trash: number; unlocated: number };
  places: PlaceCard[];
  trips: TripCard[];
  albums: AlbumCard[];
  placesReady: boolean;
}

export interface MapPoint {
  id: string;
  lat: number;
  lon: number;
  date: number;
  item: DriveItem;
}

// What feeds Photos, as the core names it.
export interface SourceFolder {
  id: string; // "root": the whole drive
  name: string;
  path: string[]; // the names of its ancestors, top level first
  missing: boolean; // the id no longer names a folder
}

export interface PhotoSources {
  backupRoot: boolean; // a phone-backup folder exists
  folders: SourceFolder[];
  images: number;
  videos: number;
  bytes: number;
}

export const PAGE_ROWS = 2000;

export const photos = {
  view: (view: PhotoViewName, arg: string | null, zoom: Zoom, offset = 0, limit = PAGE_ROWS) =>
    call<PhotoPage>("photos_view", { view, arg, zoom, offset, limit }),
  summary: () => call<Summary>("photos_summary"),
  sources: () => call<PhotoSources>("photos_sources"),
  uploadFolder: () => call<{ id: string }>("photos_upload_folder"),
  points: () => call<MapPoint[]>("photos_points"),
  setPrefs: (changes: Partial<PhotoPrefs>) => call<PhotoPrefs>("photos_prefs_set", { changes }),
  createAlbum: (name: string, ids: string[]) => call<{ id: string }>("photos_album_create", { name, ids }),
  editAlbum: (id: string, op: "rename" | "add" | "remove" | "cover" | "delete", extra: { name?: string; ids?: string[] } = {}) =>
    call<{ added: number } | null>("photos_album_edit", { id, op, name: extra.name ?? null, ids: extra.ids ?? [] }),
};

// ---- this device's analysis ----

export type AnalysisMode = "on" | "local" | "off";

export interface AnalysisStatus {
  running: boolean;
  passes: number;
  done: number;
  total: number;
  elsewhere: number;
  mode: AnalysisMode;
  backend: string;
  error: string;
  thingsUnavailable: string;
  textUnavailable: string;
  faces: number;
  things: number;
  withText: number;
  dates: number;
}

export const analysis = {
  status: () => call<AnalysisStatus>("photos_analysis"),
  setMode: (mode: AnalysisMode) => call<AnalysisStatus>("photos_analysis_mode", { mode }),
};

export function onAnalysis(listener: (status: AnalysisStatus) => void): () => void {
  return onEvent("photos-analysis", (p) => listener(p as AnalysisStatus));
}

// Called whenever the library may show something else (new items, app data
// from another device, the city table).
export function onPhotosChanged(listener: () => void): () => void {
  const a = onEvent("photos-changed", listener);
  const b = onEvent("drive-items", listener);
  return () => {
    a();
    b();
  };
}

// ---- people ----

// A face: the photo's item id and its box in thousandths of the picture.
export interface FaceBox {
  key: string;
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PersonCard {
  id: string;
  named: boolean;
  name: string;
  hidden: boolean;
  count: number;
  cover: FaceBox;
}

export interface PeopleSuggestion {
  group: string;
  person: string;
  name: string;
  dist: number;
  face: FaceBox;
  personFace: FaceBox;
}

export interface PeopleList {
  faces: boolean;
  ready: boolean;
  busy: boolean;
  version: number;
  groups: PersonCard[];
  suggestions: PeopleSuggestion[];
}

export interface PersonDetail extends PersonCard {
  faces: (FaceBox & { s: number; far: number })[];
  years: [number, number];
  with: { id: string; name: string; shared: number }[];
}

export type PersonAnswer = { group: PersonDetail } | { redirect: string } | { missing: true; loading: boolean };

export type PersonOp = "name" | "rename" | "merge" | "hide" | "cover" | "remove_faces" | "remove_photos" | "create";

export const people = {
  list: () => call<PeopleList>("people_list"),
  group: (id: string) => call<PersonAnswer>("people_group", { id }),
  inPhoto: (id: string) => call<{ id: string; name: string; face: FaceBox }[]>("people_in_photo", { id }),
  act: (op: PersonOp, id: string, extra: { text?: string; other?: string; keys?: string[]; photos?: string[]; flag?: boolean } = {}) =>
    call<{ id: string; merged?: boolean; name?: string }>("people_act", {
      op, id, text: extra.text ?? null, other: extra.other ?? null, keys: extra.keys ?? [], photos: extra.photos ?? [], flag: extra.flag ?? false,
    }),
  answer: (s: PeopleSuggestion, yes: boolean) => call<null>("people_answer", { group: s.group, person: s.person, face: s.face.key, yes }),
};

// After each new grouping of the faces, and whenever the library changes.
export function onPeopleChanged(listener: () => void): () => void {
  const a = onEvent("people-changed", listener);
  const b = onPhotosChanged(listener);
  return () => {
    a();
    b();
  };
}
