// Tells the core when the page's situation changes the drive's
// synchronisation: the window gains focus, the page becomes visible again or
// the network comes back (pull the channel's changes now), or the page is
// hidden (the core pauses its poll and writes a pending tree snapshot at
// once, since a hidden page may be closed without further notice).
//
// Wakes arriving together (focus and visibility usually do) are sent once,
// after a short pause; "visible" wins over the others because it also
// resumes the poll. "hidden" goes at once and drops a wake still waiting.
// Failures are ignored: the next trigger or the poll catches up.
import { call } from "./client";

export type WakeReason = "focus" | "visible" | "online" | "hidden";

export const WAKE_DEBOUNCE_MS = 300;

interface Listens {
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

export interface WakeOptions {
  win?: Listens;
  doc?: Listens & { readonly visibilityState: string };
  send?: (reason: WakeReason) => Promise<unknown>;
  debounceMs?: number;
}

// Starts listening; answers the function that stops it.
export function startWake(options: WakeOptions = {}): () => void {
  const win = options.win ?? window;
  const doc = options.doc ?? document;
  const send = options.send ?? ((reason: WakeReason) => call("drive_wake", { reason }));
  const debounceMs = options.debounceMs ?? WAKE_DEBOUNCE_MS;
  let pending: WakeReason | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const deliver = (reason: WakeReason) => {
    try {
      void send(reason).catch(() => undefined);
    } catch {
      // A transport that throws at once is ignored the same way.
    }
  };
  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    pending = null;
  };
  const wake = (reason: WakeReason) => {
    if (pending !== "visible") pending = reason;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      const reason = pending;
      timer = null;
      pending = null;
      if (reason) deliver(reason);
    }, debounceMs);
  };

  const onFocus = () => wake("focus");
  const onOnline = () => wake("online");
  const onVisibility = () => {
    if (doc.visibilityState === "hidden") {
      clear();
      deliver("hidden");
    } else {
      wake("visible");
    }
  };
  win.addEventListener("focus", onFocus);
  win.addEventListener("online", onOnline);
  doc.addEventListener("visibilitychange", onVisibility);
  return () => {
    clear();
    win.removeEventListener("focus", onFocus);
    win.removeEventListener("online", onOnline);
    doc.removeEventListener("visibilitychange", onVisibility);
  };
}
