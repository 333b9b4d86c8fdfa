// Headers and titles of the photo views, in the interface's language: month
// labels ("Março de 2024"), day labels ("Hoje", "Ontem", "sáb., 9 de mar."),
// and the period of a trip. The core sends dates (ms); the words are made
// here with the platform's locale data.
import { language, locale, translate } from "../i18n/i18n";

function capitalise(text: string, loc: string): string {
  return text.charAt(0).toLocaleUpperCase(loc) + text.slice(1);
}

// The long month name and numeric year, first letter upper-cased.
export function monthLabel(date: Date, loc: string = locale()): string {
  return capitalise(new Intl.DateTimeFormat(loc, { month: "long", year: "numeric" }).format(date), loc);
}

function midnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// "Hoje", "Ontem", or the short weekday, day and short month (and the year
// when it is not this year's).
export function dayLabel(ms: number, now: Date = new Date(), loc: string = locale()): string {
  const date = new Date(ms);
  const days = Math.round((midnight(now) - midnight(date)) / 86_400_000);
  if (days === 0) return translate("Hoje");
  if (days === 1) return translate("Ontem");
  const options: Intl.DateTimeFormatOptions = { weekday: "short", day: "numeric", month: "short" };
  if (date.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return new Intl.DateTimeFormat(loc, options).format(date);
}

// A trip's period: the month label when it starts and ends in one month
// (lower-cased except in English), else "{0} a {1} de {2}" with the long
// month names and the year of the last day.
export function tripPeriod(start: number, end: number, loc: string = locale()): string {
  const a = new Date(start);
  const b = new Date(end);
  if (a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth()) {
    const label = monthLabel(a, loc);
    return language() === "en" ? label : label.toLocaleLowerCase(loc);
  }
  const month = (d: Date) => new Intl.DateTimeFormat(loc, { month: "long" }).format(d);
  return translate("{0} a {1} de {2}", month(a), month(b), b.getFullYear());
}

export function tripSubtitle(start: number, end: number, count: number, loc: string = locale()): string {
  return translate("{0} · {1} itens", tripPeriod(start, end, loc), count);
}

export function itemsCount(n: number): string {
  return `${n} ${n === 1 ? translate("item") : translate("itens")}`;
}

// Ctrl + mouse wheel moves the timeline's grouping one level: finer (year →
// month → day) when the wheel turns up, coarser when down; the trash has no
// year level.
export function zoomStep(zoom: "day" | "month" | "year", finer: boolean, trash = false): "day" | "month" | "year" {
  const levels: ("day" | "month" | "year")[] = trash ? ["day", "month"] : ["day", "month", "year"];
  const at = Math.max(0, levels.indexOf(zoom));
  return levels[Math.min(levels.length - 1, Math.max(0, at + (finer ? -1 : 1)))];
}
