// Where a connected device was last seen, as Telegram reports it: the
// region and the country joined by ", ", the country named in English
// ("Sao Paulo, Brazil"). The country is shown in the interface language;
// a name that is not a known country stays as Telegram wrote it.
import { locale } from "../i18n/i18n";

const LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
let byEnglishName: Map<string, string> | null = null;

// Region codes by their English names, built once from the platform's own
// region names (every two-letter code it can name).
function codeOf(name: string): string | undefined {
  if (!byEnglishName) {
    byEnglishName = new Map();
    const english = new Intl.DisplayNames(["en"], { type: "region", fallback: "none" });
    for (const a of LETTERS)
      for (const b of LETTERS) {
        const code = a + b;
        let shown: string | undefined;
        try {
          shown = english.of(code);
        } catch {
          shown = undefined;
        }
        if (shown && !byEnglishName.has(shown.toLowerCase())) byEnglishName.set(shown.toLowerCase(), code);
      }
  }
  return byEnglishName.get(name.trim().toLowerCase());
}

export function devicePlace(place: string, tag: string = locale()): string {
  const cut = place.lastIndexOf(", ");
  const country = cut < 0 ? place : place.slice(cut + 2);
  const code = country ? codeOf(country) : undefined;
  if (!code) return place;
  const shown = new Intl.DisplayNames([tag], { type: "region", fallback: "none" }).of(code) ?? country;
  return cut < 0 ? shown : place.slice(0, cut + 2) + shown;
}
