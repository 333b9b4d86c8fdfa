import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import { BridgeError, call, callRaw, EventChannel, FIRST_RETRY_MS, MAX_RETRY_MS, setFetch, type SocketLike } from "./client";

afterEach(() => selectLanguage("pt"));

describe("commands", () => {
  it("posts the JSON arguments to /ipc/<name> and reads the result", async () => {
    const seen: { url: string; init?: RequestInit }[] = [];
    setFetch(async (url, init) => {
      seen.push({ url, init });
      return new Response(JSON.stringify({ version: "0.1.0", demo: true }), { status: 200 });
    });
    expect(await call("app_info", { a: 1 })).toEqual({ version: "0.1.0", demo: true });
    expect(seen[0].url).toBe("/ipc/app_info");
    expect(seen[0].init?.method).toBe("POST");
    expect((seen[0].init?.headers as Record<string, string>)["Content-Type"]).toBe("application/json");
    expect(seen[0].init?.body).toBe('{"a":1}');
  });

  it("translates the error template first, then fills the arguments", async () => {
    selectLanguage("en");
    setFetch(async () =>
      new Response(JSON.stringify({ error: { text: "Comando desconhecido: {0}", args: ["Lixeira"] } }), { status: 404 }),
    );
    const e = (await call("nada").catch((x) => x)) as BridgeError;
    expect(e).toBeInstanceOf(BridgeError);
    // The argument is a plain value even when it looks like a table key.
    expect(e.message).toBe("Unknown command: Lixeira");
    expect(e.unknownCommand).toBe(true);
    expect(e.status).toBe(404);
  });

  it("keeps the abort name and copes with bodies that are not errors", async () => {
    setFetch(async () => new Response(JSON.stringify({ error: { text: "Cancelado", name: "AbortError" } }), { status: 500 }));
    const aborted = (await call("x").catch((x) => x)) as BridgeError;
    expect(aborted.aborted).toBe(true);
    expect(aborted.name).toBe("AbortError");
    setFetch(async () => new Response("<html>", { status: 401 }));
    expect(((await call("x").catch((x) => x)) as Error).message).toBe("Erro 401 do Pelagon");
    setFetch(async () => {
      throw new TypeError("Failed to fetch");
    });
    expect(((await call("x").catch((x) => x)) as Error).message).toBe("Sem resposta do Pelagon. Tente de novo.");
  });

  it("sends raw bodies with their headers", async () => {
    let init: RequestInit | undefined;
    setFetch(async (_u, i) => {
      init = i;
      return new Response(new Uint8Array([1, 2]), { status: 200 });
    });
    const r = await callRaw("save_append", new Uint8Array([9]), { "x-id": "w1" });
    expect(new Uint8Array(await r.arrayBuffer())).toEqual(new Uint8Array([1, 2]));
    const h = init?.headers as Record<string, string>;
    expect(h["x-id"]).toBe("w1");
    expect(h["Content-Type"]).toBe("application/octet-stream");
  });
});

class FakeSocket implements SocketLike {
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  closed = false;
  close() {
    this.closed = true;
  }
}

describe("events", () => {
  function setup() {
    const sockets: FakeSocket[] = [];
    const timers: { fn: () => void; ms: number }[] = [];
    const channel = new EventChannel({
      open: () => {
        const s = new FakeSocket();
        sockets.push(s);
        return s;
      },
      setTimer: (fn, ms) => timers.push({ fn, ms }),
      clearTimer: () => undefined,
    });
    return { sockets, timers, channel };
  }

  it("delivers events by name and ignores garbage", () => {
    const { sockets, channel } = setup();
    const got: unknown[] = [];
    channel.on("drive-items", (p) => got.push(p));
    channel.on("other", () => got.push("wrong"));
    const s = sockets[0];
    s.onopen!({});
    s.onmessage!({ data: '{"event":"drive-items","payload":{"version":2}}' });
    s.onmessage!({ data: "not json" });
    s.onmessage!({ data: '{"payload":1}' });
    expect(got).toEqual([{ version: 2 }]);
    expect(sockets.length).toBe(1);
  });

  it("reconnects with a doubling, capped pause that resets after a connection", () => {
    const { sockets, timers, channel } = setup();
    const got: unknown[] = [];
    channel.on("e", (p) => got.push(p));
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      sockets[sockets.length - 1].onclose!({});
      const t = timers.shift()!;
      waits.push(t.ms);
      t.fn();
    }
    expect(waits).toEqual([FIRST_RETRY_MS, 1000, 2000, 4000, 8000, MAX_RETRY_MS, MAX_RETRY_MS]);
    const live = sockets[sockets.length - 1];
    live.onopen!({});
    expect(channel.nextRetryMs).toBe(FIRST_RETRY_MS);
    // Listeners survive reconnects.
    live.onmessage!({ data: '{"event":"e","payload":5}' });
    expect(got).toEqual([5]);
    channel.stop();
    expect(live.closed).toBe(true);
    live.onclose!({});
    expect(timers.length).toBe(0);
  });
  it("tells when the core has gone and when it is back, and asks again for what was missed", () => {
    const { sockets, timers, channel } = setup();
    const gone: boolean[] = [];
    let reconnects = 0;
    channel.onCoreGone((g) => gone.push(g));
    channel.onReconnect(() => reconnects++);
    sockets[0].onopen!({});
    expect(reconnects).toBe(0);
    // A drop alone is not the end: the next attempt may open.
    sockets[0].onclose!({});
    expect(gone).toEqual([]);
    timers.shift()!.fn();
    // Nobody answers: the core has gone, and stays gone through more refusals.
    sockets[1].onclose!({});
    expect(gone).toEqual([true]);
    expect(channel.coreGone).toBe(true);
    timers.shift()!.fn();
    sockets[2].onclose!({});
    expect(gone).toEqual([true]);
    // "Tentar de novo" tries at once; an open connection ends it.
    channel.retryNow();
    expect(sockets.length).toBe(4);
    sockets[3].onopen!({});
    expect(gone).toEqual([true, false]);
    expect(reconnects).toBe(1);
  });

  it("counts a page that never reached its core as the core gone", () => {
    const { sockets, channel } = setup();
    const gone: boolean[] = [];
    channel.onCoreGone((g) => gone.push(g));
    sockets[0].onclose!({});
    expect(gone).toEqual([true]);
  });
});
