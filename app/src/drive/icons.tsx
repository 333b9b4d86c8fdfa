// Inline icons: small stroked glyphs drawn in currentColor, plus the kind
// badge of an item (folder in its colour, files in their kind's colour).
import { fileKind, folderColour, kindColour, type DriveItem } from "./model";

const PATHS: Record<string, string> = {
  folder: "M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z",
  file: "M6 3h8l4 4v14H6zM14 3v4h4",
  star: "M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z",
  "star-filled": "M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z",
  more: "M12 5.5v.01M12 12v.01M12 18.5v.01",
  list: "M4 6h16M4 12h16M4 18h16",
  grid: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  info: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 11v5M12 8v.01",
  search: "M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM20 20l-4-4",
  close: "M6 6l12 12M18 6L6 18",
  menu: "M4 7h16M4 12h16M4 17h16",
  home: "M4 11l8-7 8 7v9h-5v-6H9v6H4z",
  clock: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 7v5l3 2",
  trash: "M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13",
  offline: "M12 4v11M7 10l5 5 5-5M5 20h14",
  computer: "M4 5h16v10H4zM9 19h6M12 15v4",
  vault: "M5 10h14v10H5zM8 10V7a4 4 0 0 1 8 0v3",
  settings: "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19 12a7 7 0 0 0-.1-1.2l2-1.5-2-3.4-2.3.9a7 7 0 0 0-2-1.2L14 3h-4l-.5 2.6a7 7 0 0 0-2 1.2l-2.4-.9-2 3.4 2 1.5A7 7 0 0 0 5 12c0 .4 0 .8.1 1.2l-2 1.5 2 3.4 2.4-.9a7 7 0 0 0 2 1.2L10 21h4l.5-2.6a7 7 0 0 0 2-1.2l2.4.9 2-3.4-2-1.5c.1-.4.1-.8.1-1.2z",
  plus: "M12 5v14M5 12h14",
  sync: "M20 12a8 8 0 0 1-14 5.3M4 12a8 8 0 0 1 14-5.3M18 3v4h-4M6 21v-4h4",
  check: "M5 12l5 5 9-10",
  upload: "M12 20V9M7 14l5-5 5 5M5 4h14",
  up: "M6 15l6-6 6 6",
  down: "M6 9l6 6 6-6",
  person: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0",
  place: "M12 21s7-6.2 7-11.5a7 7 0 0 0-14 0C5 14.8 12 21 12 21zM12 12a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z",
  big: "M4 20h16M7 16V9M12 16V4M17 16v-5",
  back: "M19 12H5M11 6l-6 6 6 6",
  prev: "M15 5l-7 7 7 7",
  next: "M9 5l7 7-7 7",
  heart: "M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z",
  "heart-filled": "M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z",
};

export function Icon(props: { name: string; className?: string }) {
  const filled = props.name === "star-filled" || props.name === "heart-filled";
  return (
    <svg className={"icon " + (props.className ?? "")} viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
      <path d={PATHS[props.name] ?? PATHS.file} fill={filled ? "currentColor" : "none"} stroke="currentColor" strokeWidth={props.name === "more" ? 3 : 1.7} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function ItemIcon(props: { item: DriveItem; large?: boolean }) {
  const kind = fileKind(props.item);
  const colour = kind === "folder" ? folderColour(props.item) : kindColour(kind);
  return (
    <span className={"kind-icon" + (props.large ? " large" : "")} style={{ color: colour }} data-kind={kind}>
      <svg viewBox="0 0 24 24" aria-hidden="true">
        <path d={kind === "folder" ? PATHS.folder : PATHS.file} fill={kind === "folder" ? "currentColor" : "none"} stroke="currentColor" strokeWidth="1.7" strokeLinejoin="round" />
      </svg>
      {kind !== "folder" && !props.large && <span className="kind-dot" style={{ background: colour }} />}
    </span>
  );
}
