// The player's keyboard shortcuts, while a queue exists: Space or K
// play/pause, Shift+→ or Shift+N the next song, Shift+← or Shift+P the
// previous one, and the keyboard's own media keys. They are ignored inside
// text fields, with Ctrl, Cmd or Alt, while another dialog (the viewer, a
// form) is open, and Space is left to a focused button.
export type PlayerKey = "toggle" | "next" | "prev" | "stop";

export interface KeyContext {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  // What has focus: its tag name and whether it takes typed text.
  focusTag: string;
  focusEditable: boolean;
  // A dialog other than the full player is open.
  otherDialog: boolean;
}

export function playerKey(k: KeyContext): PlayerKey | null {
  switch (k.key) {
    case "MediaPlayPause":
      return "toggle";
    case "MediaTrackNext":
      return "next";
    case "MediaTrackPrevious":
      return "prev";
    case "MediaStop":
      return "stop";
  }
  if (k.ctrlKey || k.metaKey || k.altKey || k.otherDialog) return null;
  const tag = k.focusTag.toUpperCase();
  if (k.focusEditable || tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return null;
  if (k.key === " " || k.key === "Spacebar") return k.shiftKey || tag === "BUTTON" || tag === "A" ? null : "toggle";
  if (!k.shiftKey && (k.key === "k" || k.key === "K")) return "toggle";
  if (k.shiftKey && (k.key === "ArrowRight" || k.key === "N" || k.key === "n")) return "next";
  if (k.shiftKey && (k.key === "ArrowLeft" || k.key === "P" || k.key === "p")) return "prev";
  return null;
}

export function keyContext(e: KeyboardEvent): KeyContext {
  const el = document.activeElement as HTMLElement | null;
  const dialogs = [...document.querySelectorAll('[role="dialog"]')].filter((d) => !d.classList.contains("full-player"));
  return {
    key: e.key,
    shiftKey: e.shiftKey,
    ctrlKey: e.ctrlKey,
    metaKey: e.metaKey,
    altKey: e.altKey,
    focusTag: el?.tagName ?? "",
    focusEditable: !!el?.isContentEditable,
    otherDialog: dialogs.length > 0,
  };
}
