// The page's side of the loopback bridge.
//
// Commands are `POST /ipc/<name>` with a JSON argument object (or raw bytes
// plus headers for the few raw-body commands); the core answers 200 with the
// JSON result (or raw bytes), or another status with
// {"error": {"text", "args", "name"}}. The text is a Portuguese template: it
// is translated first and then filled with the arguments, so every message
// reaches the user in the chosen language.
//
// Events arrive over one shared WebSocket at /events as {"event", "payload"};
// when it drops it reconnects with a growing pause (capped), and every
// listener stays registered across reconnects. Events sent while the socket
// was down are lost: what the page shows from them is asked for again once
// it is back (onReconnect). An attempt that cannot even open means nobody
// answers at the page's address any more: the core has gone (onCoreGone),
// until a connection opens again.
import { translate, tx } from "../i18n/i18n";

export class BridgeError extends Error {
  readonly template: string;
  readonly args: string[];
  readonly errorName?: string;
  readonly status: number;

  constructor(template: string, args: string[] = [], errorName?: string, status = 0) {
    super(translate(template, ...args));
    this.template = template;
    this.args = args;
    this.errorName = errorName;
    this.status = status;
    if (errorName) this.name = errorName;
  }

  get aborted(): boolean {
    return this.errorName === "AbortError";
  }

  // The core is locked by its PIN and answers only the lock screen.
  get locked(): boolean {
    return this.errorName === "LockedError";
  }

  get unknownCommand(): boolean {
    return this.template === "Comando desconhecido: {0}";
  }
}

export type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

let fetcher: Fetch = (input, init) => fetch(input, init);

// Tests swap the transport; the app never does.
export function setFetch(f: Fetch): void {
  fetcher = f;
}

async function failure(response: Response): Promise<BridgeError> {
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  const error = (body as { error?: { text?: unknown; args?: unknown; name?: unknown } } | null)?.error;
  if (error && typeof error.text === "string") {
    const args = Array.isArray(error.args) ? error.args.map((a) => String(a)) : [];
    const name = typeof error.name === "string" ? error.name : undefined;
    return new BridgeError(error.text, args, name, response.status);
  }
  return new BridgeError(tx("Erro {0} do Pelagon"), [String(response.status)], undefined, response.status);
}

async function post(name: string, init: RequestInit): Promise<Response> {
  let response: Response;
  try {
    response = await fetcher(`/ipc/${encodeURIComponent(name)}`, { method: "POST", credentials: "same-origin", ...init });
  } catch (e) {
    if (e instanceof DOMException && e.name === "AbortError") throw new BridgeError(tx("Cancelado"), [], "AbortError");
    throw new BridgeError(tx("Sem resposta do Pelagon. Tente de novo."));
  }
  if (!response.ok) {
    const error = await failure(response);
    if (error.locked) for (const l of [...lockedListeners]) l();
    throw error;
  }
  return response;
}

const lockedListeners = new Set<() => void>();

// Told whenever a call was refused because the core is locked (the window
// stayed hidden too long, or another tab's lock screen is up).
export function onLocked(listener: () => void): () => void {
  lockedListeners.add(listener);
  return () => lockedListeners.delete(listener);
}

export async function call<T = unknown>(name: string, args: Record<string, unknown> = {}, signal?: AbortSignal): Promise<T> {
  const response = await post(name, {
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
    signal,
  });
  const text = await response.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

// A command whose answer is raw bytes (an image, a file's content).
export async function callBytes(name: string, args: Record<string, unknown> = {}, signal?: AbortSignal): Promise<Blob> {
  const response = await post(name, {
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
    signal,
  });
  return response.blob();
}

// A raw-body command: the bytes go as the body, the rest as headers.
export async function callRaw(
  name: string,
  body: BodyInit,
  headers: Record<string, string> = {},
  signal?: AbortSignal,
): Promise<Response> {
  return post(name, {
    headers: { "Content-Type": "application/octet-stream", ...headers },
    body,
    signal,
  });
}

// ---- events ----

type Listener = (payload: unknown) => void;

export interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  close(): void;
}

export interface EventsOptions {
  open: () => SocketLike;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export const FIRST_RETRY_MS = 500;
export const MAX_RETRY_MS = 10_000;

// One connection shared by every listener; reconnects after a drop with a
// pause that doubles from FIRST_RETRY_MS up to MAX_RETRY_MS and resets once
// a connection opens.
export class EventChannel {
  private listeners = new Map<string, Set<Listener>>();
  private socket: SocketLike | null = null;
  private retry = FIRST_RETRY_MS;
  private timer: unknown = null;
  private stopped = true;
  private connectedListeners = new Set<(up: boolean) => void>();
  private reconnectListeners = new Set<() => void>();
  private goneListeners = new Set<(gone: boolean) => void>();
  private everOpened = false;
  private gone = false;

  constructor(private readonly options: EventsOptions) {}

  on(event: string, listener: Listener): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener);
    if (this.stopped) this.start();
    return () => {
      set!.delete(listener);
    };
  }

  onConnection(listener: (up: boolean) => void): () => void {
    this.connectedListeners.add(listener);
    return () => this.connectedListeners.delete(listener);
  }

  // Called each time a connection opens after an earlier one was lost.
  onReconnect(listener: () => void): () => void {
    this.reconnectListeners.add(listener);
    return () => this.reconnectListeners.delete(listener);
  }

  // Told true when the core stopped answering, false when it is back.
  onCoreGone(listener: (gone: boolean) => void): () => void {
    this.goneListeners.add(listener);
    if (this.stopped) this.start();
    return () => this.goneListeners.delete(listener);
  }

  get coreGone(): boolean {
    return this.gone;
  }

  // Tries at once instead of waiting for the next planned attempt.
  retryNow(): void {
    if (this.stopped || this.socket) return;
    if (this.timer !== null) this.options.clearTimer(this.timer);
    this.retry = FIRST_RETRY_MS;
    this.connect();
  }

  start(): void {
    this.stopped = false;
    if (!this.socket && this.timer === null) this.connect();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.options.clearTimer(this.timer);
    this.timer = null;
    const s = this.socket;
    this.socket = null;
    s?.close();
  }

  // Exposed for tests: the pause before the next reconnect.
  get nextRetryMs(): number {
    return this.retry;
  }

  private connect(): void {
    this.timer = null;
    if (this.stopped) return;
    let socket: SocketLike;
    try {
      socket = this.options.open();
    } catch {
      this.schedule();
      return;
    }
    this.socket = socket;
    let opened = false;
    socket.onopen = () => {
      opened = true;
      this.retry = FIRST_RETRY_MS;
      const again = this.everOpened;
      this.everOpened = true;
      this.setGone(false);
      this.connectedListeners.forEach((l) => l(true));
      if (again) this.reconnectListeners.forEach((l) => l());
    };
    socket.onmessage = (ev) => this.dispatch(ev.data);
    socket.onerror = () => {
      /* a close always follows */
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (opened) this.connectedListeners.forEach((l) => l(false));
      else this.setGone(true);
      this.schedule();
    };
  }

  private setGone(gone: boolean): void {
    if (this.gone === gone) return;
    this.gone = gone;
    this.goneListeners.forEach((l) => l(gone));
  }

  private schedule(): void {
    if (this.stopped || this.timer !== null) return;
    const wait = this.retry;
    this.retry = Math.min(this.retry * 2, MAX_RETRY_MS);
    this.timer = this.options.setTimer(() => this.connect(), wait);
  }

  private dispatch(data: unknown): void {
    if (typeof data !== "string") return;
    let message: { event?: unknown; payload?: unknown };
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!message || typeof message.event !== "string") return;
    const set = this.listeners.get(message.event);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(message.payload);
      } catch (e) {
        console.error(e);
      }
    }
  }
}

let shared: EventChannel | null = null;

export function events(): EventChannel {
  if (!shared) {
    shared = new EventChannel({
      open: () => {
        const scheme = location.protocol === "https:" ? "wss:" : "ws:";
        return new WebSocket(`${scheme}//${location.host}/events`) as unknown as SocketLike;
      },
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
  }
  return shared;
}

export function onEvent(event: string, listener: Listener): () => void {
  return events().on(event, listener);
}

export function onReconnect(listener: () => void): () => void {
  return events().onReconnect(listener);
}
