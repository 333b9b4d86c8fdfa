// Names with the parts that matched the search marked. The core gives the
// ranges as UTF-16 offsets into the stored name, which is what JavaScript
// strings index by.
import { displayName, type DriveItem } from "./model";

export interface Piece {
  text: string;
  marked: boolean;
}

// Cuts `text` at the ranges (sorted or not, overlapping or out of bounds);
// the pieces joined give back `text`.
export function splitMarked(text: string, ranges: readonly [number, number][] | undefined): Piece[] {
  const clean = (ranges ?? [])
    .map(([b, e]) => [Math.max(0, Math.min(b, text.length)), Math.max(0, Math.min(e, text.length))] as [number, number])
    .filter(([b, e]) => e > b)
    .sort((x, y) => x[0] - y[0]);
  const out: Piece[] = [];
  let at = 0;
  for (const [b, e] of clean) {
    if (e <= at) continue;
    const from = Math.max(b, at);
    if (from > at) out.push({ text: text.slice(at, from), marked: false });
    out.push({ text: text.slice(from, e), marked: true });
    at = e;
  }
  if (at < text.length || out.length === 0) out.push({ text: text.slice(at), marked: false });
  return out;
}

export function Marked(props: { text: string; ranges?: readonly [number, number][] }) {
  const pieces = splitMarked(props.text, props.ranges);
  if (pieces.length === 1 && !pieces[0].marked) return <>{props.text}</>;
  return <>{pieces.map((p, i) => (p.marked ? <mark key={i}>{p.text}</mark> : p.text))}</>;
}

// An item's shown name; a name shown translated carries no marks (the
// ranges point into the stored one).
export function ItemName(props: { item: DriveItem & { highlight?: [number, number][] } }) {
  const shown = displayName(props.item);
  return <Marked text={shown} ranges={shown === props.item.name ? props.item.highlight : undefined} />;
}
