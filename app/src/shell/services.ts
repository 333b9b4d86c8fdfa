// Shell services used from anywhere in the page: the single toast line and
// the single dialog slot. Components subscribe; callers just call.
import type { ReactNode } from "react";

export interface Toast {
  id: number;
  text: string;
  action?: { label: string; run: () => void };
}

type ToastListener = (t: Toast | null) => void;
const toastListeners = new Set<ToastListener>();
let toastSeq = 0;
let toastTimer: ReturnType<typeof setTimeout> | null = null;

// One line at a time: a new toast replaces the old one (and its undo).
// A toast that stays until a later one replaces it or closeToast(id) ends
// it (work whose end the user waits for); answers its id.
export function notifyUntilDone(text: string): number {
  notify(text);
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = null;
  return toastSeq;
}

export function notify(text: string, action?: Toast["action"]): void {
  const toast = { id: ++toastSeq, text, action };
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => closeToast(toast.id), action ? 7000 : 4000);
  toastListeners.forEach((l) => l(toast));
}

export function closeToast(id?: number): void {
  if (id !== undefined && id !== toastSeq) return;
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = null;
  toastListeners.forEach((l) => l(null));
}

export function onToast(listener: ToastListener): () => void {
  toastListeners.add(listener);
  return () => toastListeners.delete(listener);
}

// ---- dialog slot ----

export type DialogRender = (close: () => void) => ReactNode;
type DialogListener = (d: { id: number; render: DialogRender } | null) => void;
const dialogListeners = new Set<DialogListener>();
let dialogSeq = 0;

// Opening a dialog closes whichever one was open.
export function openDialog(render: DialogRender): void {
  const d = { id: ++dialogSeq, render };
  dialogListeners.forEach((l) => l(d));
}

export function closeDialog(): void {
  dialogListeners.forEach((l) => l(null));
}

export function onDialog(listener: DialogListener): () => void {
  dialogListeners.add(listener);
  return () => dialogListeners.delete(listener);
}
