// Locale-aware formatting of sizes, dates and durations for display.
import { locale, translate } from "./i18n";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatSize(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes)) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const whole = unit === 0 || value >= 100;
  const number = new Intl.NumberFormat(locale(), {
    minimumFractionDigits: whole ? 0 : 1,
    maximumFractionDigits: whole ? 0 : 1,
    useGrouping: false,
  }).format(value);
  return `${number} ${UNITS[unit]}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function formatDate(value: number | null | undefined, withTime = false, now: Date = new Date()): string {
  if (!value) return "—";
  const date = new Date(value);
  if (sameDay(date, now)) {
    return new Intl.DateTimeFormat(locale(), { hour: "2-digit", minute: "2-digit" }).format(date);
  }
  const options: Intl.DateTimeFormatOptions = { day: "2-digit", month: "short" };
  if (withTime || date.getFullYear() !== now.getFullYear()) options.year = "numeric";
  if (withTime) {
    options.hour = "2-digit";
    options.minute = "2-digit";
  }
  return new Intl.DateTimeFormat(locale(), options).format(date).replace(/\./g, "").split(" de ").join(" ");
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

export function formatDuration(seconds: number | null | undefined): string {
  if (!seconds || !Number.isFinite(seconds)) return "";
  const total = Math.round(seconds);
  if (total <= 0) return "";
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h >= 1 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function formatLength(seconds: number): string {
  if (seconds < 60) return `${Math.round(seconds)}${translate(" s")}`;
  const minutes = Math.round(seconds / 60);
  if (minutes >= 60) return translate("{0} h {1} min", Math.floor(minutes / 60), minutes % 60);
  return `${minutes}${translate(" min")}`;
}

export function formatAgo(time: number, now: number = Date.now()): string {
  const diff = now - time;
  if (diff < 60_000) return translate("agora há pouco");
  if (diff < 3_600_000) return translate("há {0} min", Math.floor(diff / 60_000));
  if (diff < 86_400_000) return translate("há {0} h", Math.round(diff / 3_600_000));
  return formatDate(time, false, new Date(now));
}

export function monthName(month: number, style: "long" | "short" | "narrow" = "long"): string {
  return new Intl.DateTimeFormat(locale(), { month: style }).format(new Date(2000, month, 15));
}

export function capitalise(text: string): string {
  if (!text) return text;
  const first = String.fromCodePoint(text.codePointAt(0)!);
  return first.toLocaleUpperCase(locale()) + text.slice(first.length);
}

export function monthYear(date: Date | number): string {
  const d = typeof date === "number" ? new Date(date) : date;
  return capitalise(new Intl.DateTimeFormat(locale(), { month: "long", year: "numeric" }).format(d));
}

// Plain counts in lists and search ("1.234" in Portuguese).
export function formatCount(n: number): string {
  return new Intl.NumberFormat(locale()).format(n);
}
