// The rows of one drive view as far as the page has asked for them.
//
// The core orders the view; the pager asks for the rows a window at a time
// (the list shows 150, then 300 more near the end), keeps what arrived in
// order, and on a new publication of the item list asks again for what is
// shown and swaps it in at once, so scroll position and selection survive.
//
// Answers can arrive late and out of order: each request and each refresh
// starts a new generation, and an answer of an older generation is dropped.
// A page cut from a different publication than the rows already held means
// the list changed between two calls; the pager then reloads from the top.
//
// Framework-free; the hooks in live.ts drive it from React.
import { PAGE_MAX, type Row, type ViewPage, type ViewRequest } from "./client";

export type FetchPage = (request: ViewRequest, offset: number, limit: number) => Promise<ViewPage>;

export interface PagerState {
  key: string; // the request's identity
  rows: Row[];
  total: number | null; // null until the first answer
  version: number; // publication of `rows`; -1 before any
  folder: ViewPage["folder"] | null;
  error: Error | null;
}

export function requestKey(request: ViewRequest): string {
  return JSON.stringify(request);
}

export class ViewPager {
  private request: ViewRequest | null = null;
  private gen = 0;
  private inFlight: number | null = null;
  private want = 0;
  private reload = false;
  private waiters: (() => void)[] = [];
  state: PagerState = { key: "", rows: [], total: null, version: -1, folder: null, error: null };

  constructor(
    private readonly fetchPage: FetchPage,
    private readonly listener: (state: PagerState) => void,
  ) {}

  // Shows `request`, with at least `want` rows. The same request again only
  // asks for more rows.
  open(request: ViewRequest, want: number): void {
    const key = requestKey(request);
    if (key === this.state.key && this.request) return this.ensure(want);
    this.request = request;
    this.gen++;
    this.want = want;
    this.reload = false;
    this.state = { key, rows: [], total: null, version: this.state.version, folder: null, error: null };
    this.emit();
    this.pump();
  }

  // Asks for rows up to `want` (never fewer than already asked for).
  ensure(want: number): void {
    if (want <= this.want) return;
    this.want = want;
    this.pump();
  }

  // The item list changed: asks again for every row held (or the first
  // window) and replaces them when all have arrived. `version` is the new
  // publication; one the rows already come from changes nothing.
  refresh(version?: number): void {
    if (!this.request) return;
    if (version !== undefined && version <= this.state.version && this.state.total !== null) return;
    this.gen++;
    this.reload = true;
    this.pump();
  }

  // Every row of the view (Ctrl+A): asks for what is missing and resolves
  // with the rows once all are held, or with what is held when the view
  // changes first.
  async all(): Promise<Row[]> {
    const gen = this.gen;
    for (;;) {
      const { total, rows } = this.state;
      if (total !== null && rows.length >= total && !this.reload) return rows;
      if (this.state.error) return rows;
      if (total !== null) this.ensure(total);
      await new Promise<void>((resolve) => this.waiters.push(resolve));
      if (gen !== this.gen && !this.reload) return this.state.rows;
    }
  }

  private emit(): void {
    this.listener(this.state);
    const waiting = this.waiters;
    this.waiters = [];
    for (const w of waiting) w();
  }

  private pump(): void {
    const request = this.request;
    if (!request || this.inFlight === this.gen) return;
    const { rows, total } = this.state;
    let from: number;
    let count: number;
    if (this.reload) {
      from = 0;
      count = Math.max(rows.length, this.want, 1);
    } else {
      const target = total === null ? this.want : Math.min(this.want, total);
      from = rows.length;
      if (total !== null && from >= target) return;
      count = Math.max(target - from, 1);
    }
    const gen = this.gen;
    const replacing = this.reload;
    this.inFlight = gen;
    this.fetchRange(request, from, count).then(
      (pages) => {
        if (this.inFlight === gen) this.inFlight = null;
        if (gen !== this.gen) return this.pump();
        this.take(pages, replacing);
      },
      (e: Error) => {
        if (this.inFlight === gen) this.inFlight = null;
        if (gen !== this.gen) return this.pump();
        this.reload = false;
        this.state = { ...this.state, total: this.state.total ?? 0, error: e };
        this.emit();
      },
    );
  }

  private take(pages: ViewPage[], replacing: boolean): void {
    const last = pages[pages.length - 1];
    const versions = new Set(pages.map((p) => p.version));
    const held = this.state.rows.length > 0 && !replacing;
    if (versions.size > 1 || (held && last.version !== this.state.version)) {
      // The list changed between two calls: start over from the top.
      this.gen++;
      this.reload = true;
      return this.pump();
    }
    const fresh = pages.flatMap((p) => p.rows);
    this.reload = false;
    this.state = {
      ...this.state,
      rows: replacing ? fresh : [...this.state.rows, ...fresh],
      total: last.total,
      version: last.version,
      folder: pages[0].folder ?? null,
      error: null,
    };
    this.emit();
    this.pump();
  }

  private fetchRange(request: ViewRequest, from: number, count: number): Promise<ViewPage[]> {
    const calls: Promise<ViewPage>[] = [];
    for (let at = from; at < from + count; at += PAGE_MAX) calls.push(this.fetchPage(request, at, Math.min(PAGE_MAX, from + count - at)));
    return Promise.all(calls);
  }
}
