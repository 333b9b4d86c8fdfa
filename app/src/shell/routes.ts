// Address routes of the shell: the fragment after "#" names the section and,
// for some sections, a folder id, a sub-page or a search text. Everything
// after the section's own segment is URI-encoded.

export type Section =
  | "drive"
  | "recent"
  | "starred"
  | "trash"
  | "offline"
  | "pc"
  | "backup"
  | "settings"
  | "vault"
  | "search"
  | "photos"
  | "music";

// `folder` is the drive folder id ("root" at the top), or for photos and
// music the sub-page with its key after a colon ("coisa:dog").
export interface Location {
  section: Section;
  folder: string;
  query: string;
}

export const ROOT = "root";

const FIXED: [Section, string][] = [
  ["recent", "recentes"],
  ["starred", "estrela"],
  ["trash", "lixeira"],
  ["offline", "offline"],
  ["pc", "computador"],
  ["backup", "backup"],
  ["settings", "configuracoes"],
  ["vault", "cofre"],
];

export const PHOTO_PAGES = [
  "explorar", "albuns", "album", "favoritos", "videos", "capturas", "lugares", "lugar",
  "viagem", "pessoas", "pessoa", "coisa", "lixeira", "biblioteca", "config", "busca",
];
const PHOTO_KEYED = new Set(["album", "busca", "lugar", "viagem", "lugares", "pessoa", "coisa"]);
export const PHOTO_HOME = "timeline";

export const MUSIC_PAGES = ["inicio", "musicas", "artistas", "artista", "albuns", "album", "playlists", "playlist", "busca"];
const MUSIC_KEYED = new Set(["artista", "album", "playlist", "busca"]);
export const MUSIC_HOME = "home";

export function driveRoot(): Location {
  return { section: "drive", folder: ROOT, query: "" };
}

function decode(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

// The sub-page part of a photos or music route: "sub" or "sub/key".
function subPage(rest: string, pages: string[], keyed: Set<string>, home: string, homeSegment: string | null): string {
  const slash = rest.indexOf("/");
  const sub = decode(slash < 0 ? rest : rest.slice(0, slash));
  if (homeSegment !== null && sub === homeSegment) return home;
  if (!pages.includes(sub)) return home;
  if (slash >= 0 && keyed.has(sub)) {
    const key = decode(rest.slice(slash + 1));
    if (key !== "") return `${sub}:${key}`;
  }
  return sub;
}

export function parseRoute(hash: string): Location {
  let path = hash.startsWith("#") ? hash.slice(1) : hash;
  if (!path.startsWith("/")) return driveRoot();
  path = path.slice(1);
  const slash = path.indexOf("/");
  const head = slash < 0 ? path : path.slice(0, slash);
  const rest = slash < 0 ? null : path.slice(slash + 1);

  switch (head) {
    case "":
      return driveRoot();
    case "pasta": {
      const id = rest === null ? "" : decode(rest);
      return id === "" ? driveRoot() : { section: "drive", folder: id, query: "" };
    }
    case "busca":
      return { section: "search", folder: ROOT, query: rest === null ? "" : decode(rest) };
    case "fotos":
      return { section: "photos", folder: subPage(rest ?? "", PHOTO_PAGES, PHOTO_KEYED, PHOTO_HOME, null), query: "" };
    case "musica":
      return { section: "music", folder: subPage(rest ?? "", MUSIC_PAGES, MUSIC_KEYED, MUSIC_HOME, "inicio"), query: "" };
  }
  if (rest === null || rest === "") {
    const fixed = FIXED.find(([, segment]) => segment === head);
    if (fixed) return { section: fixed[0], folder: ROOT, query: "" };
  }
  return driveRoot();
}

function splitPage(folder: string): [string, string | null] {
  const colon = folder.indexOf(":");
  return colon < 0 ? [folder, null] : [folder.slice(0, colon), folder.slice(colon + 1)];
}

export function formatRoute(location: Location): string {
  const { section, folder, query } = location;
  switch (section) {
    case "drive":
      return !folder || folder === ROOT ? "#/" : `#/pasta/${encodeURIComponent(folder)}`;
    case "search":
      return `#/busca/${encodeURIComponent(query)}`;
    case "photos": {
      const [sub, key] = splitPage(folder);
      if (!sub || sub === PHOTO_HOME) return "#/fotos/";
      return `#/fotos/${sub}` + (key !== null && PHOTO_KEYED.has(sub) ? `/${encodeURIComponent(key)}` : "");
    }
    case "music": {
      const [sub, key] = splitPage(folder);
      const segment = !sub || sub === MUSIC_HOME ? "inicio" : sub;
      return `#/musica/${segment}` + (key !== null && MUSIC_KEYED.has(segment) ? `/${encodeURIComponent(key)}` : "");
    }
  }
  const fixed = FIXED.find(([s]) => s === section);
  return fixed ? `#/${fixed[1]}` : "#/";
}

export function sameLocation(a: Location, b: Location): boolean {
  return a.section === b.section && a.folder === b.folder && a.query === b.query;
}

// The area (switcher entry) a section belongs to.
export type Area = "drive" | "photos" | "music";
export function areaOf(section: Section): Area {
  return section === "photos" ? "photos" : section === "music" ? "music" : "drive";
}
