// The player's glyphs, drawn in currentColor like the shell's icons.
const PATHS: Record<string, string> = {
  play: "M8 5v14l11-7z",
  pause: "M7 5h4v14H7zM13 5h4v14h-4z",
  next: "M6 5v14l9-7zM17 5h2v14h-2z",
  prev: "M18 5v14l-9-7zM5 5h2v14H5z",
  shuffle: "M4 7h3l10 10h3M4 17h3l3-3M14 10l3-3h3M18 5l2 2-2 2M18 15l2 2-2 2",
  repeat: "M5 11V9a2 2 0 0 1 2-2h11M15 4l3 3-3 3M19 13v2a2 2 0 0 1-2 2H6M9 20l-3-3 3-3",
  queue: "M4 6h12M4 11h12M4 16h7M15 15v5l4-2.5z",
  close: "M6 6l12 12M18 6L6 18",
  more: "M12 5.5v.01M12 12v.01M12 18.5v.01",
  note: "M9 18V6l10-2v12M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0zM19 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z",
};

const FILLED = new Set(["play", "pause", "next", "prev"]);

export function Glyph(props: { name: string; size?: number }) {
  const filled = FILLED.has(props.name);
  const size = props.size ?? 20;
  return (
    <svg className="icon" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
      <path d={PATHS[props.name]} fill={filled ? "currentColor" : "none"} stroke="currentColor" strokeWidth={props.name === "more" ? 3 : 1.7} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
