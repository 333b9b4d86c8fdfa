// Text lookup and locale-aware formatting.
//
// Every user-facing text is written in Brazilian Portuguese in the source and
// passed through `translate`, which returns the English or Spanish version
// from the tables below. The language is chosen once at start (the core's
// `vantor.lang` preference, else the page language) and never changes while
// the page lives: switching languages stores the choice and reloads.
import en from "./en.json";
import es from "./es.json";

export type Language = "pt" | "en" | "es";

export const LANGUAGES: { code: Language; label: string; locale: string }[] = [
  { code: "pt", label: "Português", locale: "pt-BR" },
  { code: "en", label: "English", locale: "en-US" },
  { code: "es", label: "Español", locale: "es-ES" },
];

const TABLES: Record<Language, Record<string, string> | null> = {
  pt: null,
  en: en as Record<string, string>,
  es: es as Record<string, string>,
};

let current: Language = "pt";

export function language(): Language {
  return current;
}

// The locale tag used by every number and date formatter.
export function locale(): string {
  return LANGUAGES.find((l) => l.code === current)!.locale;
}

// For start-up and tests; the app itself switches languages by reloading.
export function selectLanguage(code: Language): void {
  current = code;
}

// The stored choice wins when it names a known language; otherwise the page
// language decides (any Portuguese variant → pt, any Spanish → es, else en).
export function chooseLanguage(stored: string | null | undefined, pageLanguage: string): Language {
  if (stored === "pt" || stored === "en" || stored === "es") return stored;
  const page = (pageLanguage || "").toLowerCase();
  if (page.startsWith("pt")) return "pt";
  if (page.startsWith("es")) return "es";
  return "en";
}

// Fills {n} with args[n] for every n below args.length; other placeholders
// stay visible so a missing argument shows up instead of vanishing.
export function fill(text: string, args: readonly unknown[]): string {
  if (args.length === 0) return text;
  return text.replace(/\{(\d+)\}/g, (whole, digits: string) => {
    const n = Number(digits);
    return n < args.length ? String(args[n]) : whole;
  });
}

export function lookup(text: string, lang: Language = current): string {
  const table = TABLES[lang];
  if (!table) return text;
  const hit = table[text];
  return hit === undefined ? text : hit;
}

export function translate(text: string, ...args: unknown[]): string {
  return fill(lookup(text), args);
}

// Marks a Portuguese text for the tables where it is kept in data and
// translated later (labels of menus, chips and the like).
export function tx(text: string): string {
  return text;
}
