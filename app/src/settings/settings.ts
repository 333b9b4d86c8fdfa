// The settings record and the per-device preferences. Both live in the
// core's preference store (never in the page: its origin changes each run);
// this module only reads, merges and writes them through the bridge.
import { call } from "../bridge/client";

export interface Settings {
  theme: "auto" | "light" | "dark";
  layout: "auto" | "grid" | "list";
  trashDays: number;
  parallelUploads: number;
  cacheMB: number;
  confirmTrash: boolean;
  showSpecialInRoot: boolean;
  lockAfterMin: number;
  musicModule: boolean;
}

export const DEFAULTS: Settings = {
  theme: "auto",
  layout: "auto",
  trashDays: 30,
  parallelUploads: 2,
  cacheMB: 1024,
  confirmTrash: false,
  showSpecialInRoot: true,
  lockAfterMin: 5,
  musicModule: true,
};

const CHOICES: Partial<Record<keyof Settings, readonly unknown[]>> = {
  theme: ["auto", "light", "dark"],
  layout: ["auto", "grid", "list"],
  trashDays: [7, 15, 30, 60, 90, 0],
  parallelUploads: [1, 2, 3, 4],
  cacheMB: [256, 512, 1024, 2048, 5120, 10240],
  lockAfterMin: [0, 1, 5, 15, 60],
};

// Missing, broken or out-of-range fields take their defaults, so a record
// written by an older version (or damaged) still reads.
export function parseSettings(raw: string | null | undefined): Settings {
  let stored: Record<string, unknown> = {};
  if (raw) {
    try {
      const parsed = JSON.parse(raw);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) stored = parsed;
    } catch {
      stored = {};
    }
  }
  const out: Settings = { ...DEFAULTS };
  for (const key of Object.keys(DEFAULTS) as (keyof Settings)[]) {
    const value = stored[key];
    if (value === undefined) continue;
    const choices = CHOICES[key];
    const ok = choices ? choices.includes(value) : typeof value === typeof DEFAULTS[key];
    if (ok) (out as unknown as Record<string, unknown>)[key] = value;
  }
  return out;
}

// ---- the preference store ----

let demo = false;

export function setDemo(on: boolean): void {
  demo = on;
}

// Per-device keys carry the demo suffix in demo mode; the language key does
// not.
export function prefKey(name: string): string {
  if (name === "lang") return "vantor.lang";
  return (demo ? "vantor-demo." : "vantor.") + name;
}

export async function getPref(name: string): Promise<string | null> {
  try {
    const v = await call<string | null>("prefs_get", { key: prefKey(name) });
    return typeof v === "string" ? v : null;
  } catch {
    // A store that cannot be read counts as holding nothing.
    return null;
  }
}

export function setPref(name: string, value: string | null): Promise<void> {
  return call<null>("prefs_set", { key: prefKey(name), value }).then(() => undefined);
}

// ---- the live record ----

type Listener = (s: Settings) => void;

export class SettingsStore {
  private value: Settings = { ...DEFAULTS };
  private listeners = new Set<Listener>();

  constructor(private readonly write: (raw: string | null) => Promise<void>) {}

  load(raw: string | null): void {
    this.value = parseSettings(raw);
    this.emit();
  }

  get(): Settings {
    return this.value;
  }

  async set(patch: Partial<Settings>): Promise<void> {
    this.value = { ...this.value, ...patch };
    this.emit();
    await this.write(JSON.stringify(this.value));
  }

  async reset(): Promise<void> {
    this.value = { ...DEFAULTS };
    this.emit();
    await this.write(null);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(): void {
    for (const l of [...this.listeners]) l(this.value);
  }
}

export const settings = new SettingsStore((raw) => setPref("settings", raw).catch(() => undefined));
