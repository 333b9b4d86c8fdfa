// Applies the chosen theme to the page: the attribute on the root element
// (none for "auto", which follows the system scheme through CSS), and the
// browser's theme colour, re-applied when the system scheme changes.
import type { Settings } from "../settings/settings";

const DARK = "#0f1630";
const LIGHT = "#e9f0fb";

let current: Settings["theme"] = "auto";
let watching = false;

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

export function applyTheme(theme: Settings["theme"]): void {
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
