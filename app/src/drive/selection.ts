// Selection by click: a plain click selects one item, Ctrl (or Cmd) toggles
// one, Shift selects the range between the last clicked item and this one
// in view order.
export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: new Set(), anchor: null };

export function clickSelect(sel: Selection, id: string, mods: { ctrl?: boolean; shift?: boolean }, order: readonly string[]): Selection {
  if (mods.shift && sel.anchor !== null) {
    const a = order.indexOf(sel.anchor);
    const b = order.indexOf(id);
    if (a >= 0 && b >= 0) {
      const [from, to] = a < b ? [a, b] : [b, a];
      const ids = new Set(mods.ctrl ? sel.ids : []);
      for (let i = from; i <= to; i++) ids.add(order[i]);
      return { ids, anchor: sel.anchor };
    }
  }
  if (mods.ctrl) {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  return { ids: new Set([id]), anchor: id };
}

export function selectAll(order: readonly string[]): Selection {
  return { ids: new Set(order), anchor: order[0] ?? null };
}

// Moving through the rows with the keyboard: `step` rows down (negative:
// up) from `current` (the row with the keyboard's focus; none: the first
// row going down, the last going up), clamped to the view. Without Shift
// the row reached is selected alone; with Shift the range from the anchor
// to it is, as a Shift-click would.
export function arrowSelect(
  sel: Selection,
  current: string | null,
  step: number,
  shift: boolean,
  order: readonly string[],
): { selection: Selection; current: string | null } {
  if (order.length === 0) return { selection: sel, current: null };
  const at = current === null ? -1 : order.indexOf(current);
  const next = at < 0 ? (step > 0 ? 0 : order.length - 1) : Math.min(order.length - 1, Math.max(0, at + step));
  const id = order[next];
  if (shift) {
    const anchored = sel.anchor !== null && order.includes(sel.anchor) ? sel : { ids: sel.ids, anchor: current ?? id };
    return { selection: clickSelect(anchored, id, { shift: true }, order), current: id };
  }
  return { selection: { ids: new Set([id]), anchor: id }, current: id };
}
