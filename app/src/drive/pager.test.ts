import { describe, expect, it, vi } from "vitest";
import type { Row, ViewPage, ViewRequest } from "./client";
import { Latest } from "./live";
import { ViewPager, type PagerState } from "./pager";
import { splitMarked } from "./highlight";
import { NO_CHIPS, NO_FILTERS, DEFAULT_SORT, viewRequest } from "./views";

const folder = (id: string): ViewRequest =>
  viewRequest({ section: "drive", folder: id, sort: DEFAULT_SORT, chips: NO_CHIPS, query: "", filters: NO_FILTERS, searchSort: "relevance", within: null });

const row = (name: string): Row => ({
  id: name, kind: "file", name, parentId: "root", created: 0, modified: 0, starred: false, trashedAt: 0, size: 0, mime: "", totalParts: 1, hasThumb: false, fileKind: "other",
});

// A core whose answers the test releases one by one, in any order.
class FakeCore {
  version = 1;
  lists = new Map<string, string[]>();
  calls: { folder: string; offset: number; limit: number; release: () => void; fail: (e: Error) => void }[] = [];

  fetch = (request: ViewRequest, offset: number, limit: number): Promise<ViewPage> =>
    new Promise((resolve, reject) => {
      this.calls.push({
        folder: request.folderId,
        offset,
        limit,
        // The answer is cut when released, from the list as it is then.
        release: () => {
          const names = this.lists.get(request.folderId) ?? [];
          resolve({ version: this.version, total: names.length, offset, rows: names.slice(offset, offset + limit).map(row) });
        },
        fail: reject,
      });
    });

  async releaseAll(): Promise<void> {
    while (this.calls.length) {
      this.calls.shift()!.release();
      await flush();
    }
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const names = (n: number, prefix = "r") => Array.from({ length: n }, (_, i) => `${prefix}${i}`);

function setup() {
  const core = new FakeCore();
  const seen: PagerState[] = [];
  const pager = new ViewPager(core.fetch, (s) => seen.push(s));
  return { core, pager, seen, ids: () => pager.state.rows.map((r) => r.id) };
}

describe("view pager", () => {
  it("asks for the first window, then only for the missing rows, at most 1000 per call", async () => {
    const { core, pager, ids } = setup();
    core.lists.set("a", names(2500));
    pager.open(folder("a"), 150);
    expect(core.calls.map((c) => [c.offset, c.limit])).toEqual([[0, 150]]);
    await core.releaseAll();
    expect(ids()).toEqual(names(150));
    expect(pager.state.total).toBe(2500);
    pager.ensure(2450);
    expect(core.calls.map((c) => [c.offset, c.limit])).toEqual([[150, 1000], [1150, 1000], [2150, 300]]);
    await core.releaseAll();
    expect(ids()).toEqual(names(2450));
    // Asking for more than there is stops at the end; asking for less asks nothing.
    pager.ensure(9000);
    expect(core.calls.map((c) => [c.offset, c.limit])).toEqual([[2450, 50]]);
    await core.releaseAll();
    pager.ensure(10);
    expect(core.calls).toEqual([]);
    expect(pager.state.rows.length).toBe(2500);
  });

  it("drops the answer to a question that was replaced, even when it arrives last", async () => {
    const { core, pager, ids } = setup();
    core.lists.set("a", ["a1"]);
    core.lists.set("b", ["b1", "b2"]);
    pager.open(folder("a"), 150);
    pager.open(folder("b"), 150);
    const [a, b] = core.calls.splice(0);
    b.release();
    await flush();
    a.release();
    await flush();
    expect(ids()).toEqual(["b1", "b2"]);
    expect(pager.state.key).toContain('"folderId":"b"');
  });

  it("on a new publication swaps every held row at once and skips one it already has", async () => {
    const { core, pager, ids, seen } = setup();
    core.lists.set("a", names(400));
    pager.open(folder("a"), 300);
    await core.releaseAll();
    pager.refresh(1);
    expect(core.calls).toEqual([]);
    core.version = 2;
    core.lists.set("a", ["new", ...names(400)]);
    const before = seen.length;
    pager.refresh(2);
    expect(core.calls.map((c) => [c.offset, c.limit])).toEqual([[0, 300]]);
    // The old rows stay on screen until the new ones are in.
    expect(seen.length).toBe(before);
    expect(ids()[0]).toBe("r0");
    await core.releaseAll();
    expect(ids().slice(0, 2)).toEqual(["new", "r0"]);
    expect(ids().length).toBe(300);
    expect(pager.state.version).toBe(2);
  });

  it("starts over from the top when the list changed between two pages", async () => {
    const { core, pager, ids } = setup();
    core.lists.set("a", names(300));
    pager.open(folder("a"), 150);
    await core.releaseAll();
    core.version = 2;
    core.lists.set("a", names(300, "n"));
    pager.ensure(300);
    await core.releaseAll();
    expect(ids()).toEqual(names(300, "n"));
    expect(pager.state.version).toBe(2);
  });

  it("gathers every row for select-all, and reports a failure as an empty, failed view", async () => {
    const { core, pager } = setup();
    core.lists.set("a", names(1200));
    pager.open(folder("a"), 150);
    await core.releaseAll();
    const all = pager.all();
    await flush();
    await core.releaseAll();
    expect((await all).length).toBe(1200);

    pager.open(folder("b"), 150);
    core.calls.shift()!.fail(new Error("Pedido de listagem inválido: section"));
    await flush();
    expect(pager.state.error?.message).toBe("Pedido de listagem inválido: section");
    expect(pager.state.total).toBe(0);
    expect(await pager.all()).toEqual([]);
  });

  it("recovers from a failed answer when the list is published again", async () => {
    const { core, pager, ids } = setup();
    pager.open(folder("a"), 150);
    core.calls.shift()!.fail(new Error("Sem conexão com o Telegram"));
    await flush();
    expect(pager.state.error).not.toBeNull();
    core.lists.set("a", names(200));
    pager.refresh(1);
    expect(core.calls.map((c) => [c.offset, c.limit])).toEqual([[0, 150]]);
    await core.releaseAll();
    expect(ids()).toEqual(names(150));
    expect(pager.state.error).toBeNull();
    expect(pager.state.total).toBe(200);
  });
});

describe("latest question", () => {
  it("waits for a pause and shows only the answer to the last question", async () => {
    vi.useFakeTimers();
    try {
      const latest = new Latest<string>(100);
      const taken: string[] = [];
      let slow!: (v: string) => void;
      latest.ask(() => Promise.resolve("a"), (v) => taken.push(v));
      vi.advanceTimersByTime(50);
      latest.ask(() => new Promise((r) => (slow = r)), (v) => taken.push(v));
      vi.advanceTimersByTime(100);
      latest.ask(() => Promise.resolve("c"), (v) => taken.push(v));
      vi.advanceTimersByTime(100);
      await vi.runAllTimersAsync();
      slow("b");
      await vi.runAllTimersAsync();
      expect(taken).toEqual(["c"]);
      latest.ask(() => Promise.resolve("d"), (v) => taken.push(v));
      latest.cancel();
      await vi.runAllTimersAsync();
      expect(taken).toEqual(["c"]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("marked names", () => {
  it.each([
    ["Relatório anual.pdf", [[0, 9]], ["[Relatório]", " anual.pdf"]],
    ["annual-report 2024", [[7, 13], [0, 6]], ["[annual]", "-", "[report]", " 2024"]],
    ["abc", [[1, 2], [0, 3], [5, 9]], ["[abc]"]],
    ["abc", [], ["abc"]],
    ["", [[0, 1]], [""]],
  ] as [string, [number, number][], string[]][])("%s", (text, ranges, want) => {
    const pieces = splitMarked(text, ranges);
    expect(pieces.map((p) => (p.marked ? `[${p.text}]` : p.text))).toEqual(want);
    expect(pieces.map((p) => p.text).join("")).toBe(text);
  });
});
