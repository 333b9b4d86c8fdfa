// React's side of the core's view queries: the rows of the current view,
// live counts and suggestions as the user types. Typing asks again after a
// short pause, and only the answer to the latest question is ever shown.
import { useEffect, useMemo, useRef, useState } from "react";
import { itemsById, suggest, viewPage, type ItemRow, type Row, type SuggestAnswer, type ViewRequest } from "./client";
import { requestKey, ViewPager, type FetchPage, type PagerState } from "./pager";

// Runs the latest of a series of questions after `delay` ms of quiet;
// answers to earlier questions (and to cancelled ones) are dropped.
export class Latest<T> {
  private seq = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly delay: number) {}

  ask(question: () => Promise<T>, take: (answer: T) => void, fail?: (e: Error) => void): void {
    const seq = ++this.seq;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      question().then(
        (a) => seq === this.seq && take(a),
        (e: Error) => seq === this.seq && fail?.(e),
      );
    }, this.delay);
  }

  cancel(): void {
    this.seq++;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}

export interface ViewRows extends PagerState {
  all: () => Promise<Row[]>;
  reload: () => void; // asks again for what is shown (a setting the core reads changed)
}

// The rows of `request` up to `want`, refreshed when the item list's
// publication `version` moves on. A null request shows nothing. With
// `keepWhileAsking`, the rows of the previous question stay until the new
// answer arrives (results that follow typing do not blink empty).
export function useViewRows(
  request: ViewRequest | null,
  want: number,
  version: number,
  keepWhileAsking = false,
  fetchPage: FetchPage = viewPage,
): ViewRows {
  const [state, setState] = useState<PagerState>({ key: "", rows: [], total: null, version: -1, folder: null, error: null });
  const pager = useMemo(() => new ViewPager(fetchPage, (s) => setState(s)), [fetchPage]);
  const key = request ? requestKey(request) : "";
  const requestRef = useRef(request);
  requestRef.current = request;

  useEffect(() => {
    if (requestRef.current) pager.open(requestRef.current, want);
  }, [pager, key, want]);

  useEffect(() => {
    if (version >= 0) pager.refresh(version);
  }, [pager, version]);

  // The last answered state, kept only for the same section.
  const answered = useRef<{ section: string; state: PagerState } | null>(null);
  if (request && state.key === key && state.total !== null) answered.current = { section: request.section, state };
  let shown: PagerState;
  if (state.key === key && state.total !== null) shown = state;
  else if (keepWhileAsking && answered.current && answered.current.section === request?.section) shown = answered.current.state;
  else shown = { ...state, rows: [], total: null, folder: null };
  return { ...shown, all: () => pager.all(), reload: () => pager.refresh() };
}

// How many rows `request` has (the filter panel's live count).
export function useViewTotal(request: ViewRequest, delay = 120): number | null {
  const [total, setTotal] = useState<number | null>(null);
  const latest = useMemo(() => new Latest<number>(delay), [delay]);
  const key = requestKey(request);
  useEffect(() => {
    latest.ask(
      () => viewPage(request, 0, 0).then((p) => p.total),
      setTotal,
      () => setTotal(null),
    );
    return () => latest.cancel();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [latest, key]);
  return total;
}

// Suggestions under the search box for the text typed so far; null while
// the box is empty or closed.
export function useSuggestions(text: string, enabled: boolean, delay = 90): SuggestAnswer | null {
  const [answer, setAnswer] = useState<SuggestAnswer | null>(null);
  const latest = useMemo(() => new Latest<SuggestAnswer>(delay), [delay]);
  useEffect(() => {
    if (!enabled || !text) {
      latest.cancel();
      setAnswer(null);
      return;
    }
    latest.ask(() => suggest(text), setAnswer, () => setAnswer(null));
    return () => latest.cancel();
  }, [latest, text, enabled]);
  return answer;
}

// The rows of the items `ids` (with their paths), asked again when the
// list's publication `version` moves on or the ids change; null until the
// first answer. Ids no longer in the drive are missing from the answer.
export function useItems(ids: readonly string[], version: number): ItemRow[] | null {
  const [answer, setAnswer] = useState<{ key: string; items: ItemRow[] } | null>(null);
  const latest = useMemo(() => new Latest<ItemRow[]>(0), []);
  const key = ids.join("\n");
  useEffect(() => {
    if (ids.length === 0) {
      latest.cancel();
      setAnswer({ key, items: [] });
      return;
    }
    latest.ask(
      () => itemsById([...ids]).then((a) => a.items),
      (items) => setAnswer({ key, items }),
      () => setAnswer({ key, items: [] }),
    );
    return () => latest.cancel();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [latest, key, version]);
  return answer && answer.key === key ? answer.items : null;
}

// One item's row (see useItems); null while asked or when it is gone.
export function useItem(id: string | null, version: number): ItemRow | null {
  const ids = useMemo(() => (id ? [id] : []), [id]);
  const items = useItems(ids, version);
  return items?.[0] ?? null;
}
