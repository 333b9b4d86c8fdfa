// Applies the chosen theme to the page: the attribute on the root element
// (none for "auto", which follows the system scheme through CSS), and the
// browser's theme colour, re-applied when the system scheme changes.
import { call } from "../bridge/client";
import type { Settings } from "../settings/settings";

const DARK = "#0f1630";
const LIGHT = "#e9f0fb";

let current: Settings["theme"] = "auto";
let watching = false;

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

// The window around the page follows the choice too ("auto" clears it);
// asked only when the choice changes. Without a window (a browser) the host
// refuses, which changes nothing.
let windowTheme: Settings["theme"] | null = null;
function applyWindowTheme(theme: Settings["theme"]): void {
  if (windowTheme === theme) return;
  windowTheme = theme;
  call("set_window_theme", { theme: theme === "auto" ? null : theme }).catch(() => undefined);
}

export function applyTheme(theme: Settings["theme"]): void {
  applyWindowTheme(theme);
  current = theme;
  const root = document.documentElement;
  if (theme === "auto") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  const dark = theme === "dark" || (theme === "auto" && systemDark());
  document.querySelector('meta[name="theme-color"]')?.setAttribute("content", dark ? DARK : LIGHT);
  if (!watching && typeof matchMedia === "function") {
    watching = true;
    matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => applyTheme(current));
  }
}
