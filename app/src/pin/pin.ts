// The PIN lock as the page sees it: the rules of typing a PIN, the lock
// screen's texts, and the core's PIN commands. The core keeps the PIN's
// hash, counts the wrong entries and runs the waits; while it is locked it
// answers nothing but the lock screen (any other call fails with the
// "LockedError" the bridge client reports through onLocked).
import { BridgeError, call } from "../bridge/client";
import { translate, tx } from "../i18n/i18n";

export interface PinState {
  enabled: boolean;
  locked: boolean;
  tries: number;
  waitSeconds: number;
}

export const MIN_DIGITS = 4;
export const MAX_DIGITS = 8;
// From this many wrong entries on, the lock screen says how to recover.
export const FORGOT_NOTE_TRIES = 3;

export const LENGTH_PROBLEM = tx("O PIN precisa ter de 4 a 8 números.");
export const MISMATCH_PROBLEM = tx("Os dois PINs não são iguais.");

// What a PIN field keeps of what was typed or pasted: digits only, at most 8.
export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, MAX_DIGITS);
}

export function validPin(pin: string): boolean {
  return /^[0-9]{4,8}$/.test(pin);
}

// Why "Salvar" of the PIN form cannot go yet, or null when it can.
export function pinFormProblem(first: string, second: string): string | null {
  if (!validPin(first)) return LENGTH_PROBLEM;
  if (first !== second) return MISMATCH_PROBLEM;
  return null;
}

// The lock screen's places for dots: never fewer than four.
export function dotPlaces(typed: number): number {
  return Math.max(MIN_DIGITS, typed);
}

export function lockPrompt(wrong: boolean, waitSeconds: number): string {
  if (waitSeconds > 0) return translate("Muitas tentativas. Aguarde {0} s.", waitSeconds);
  return wrong ? translate("PIN incorreto. Tente de novo.") : translate("Digite seu PIN");
}

// One key of the lock screen's entry (digits, "Backspace"); nothing is taken
// while a wait runs, and never a ninth digit.
export function typeKey(digits: string, key: string, waitSeconds: number): string {
  if (waitSeconds > 0) return digits;
  if (key === "Backspace") return digits.slice(0, -1);
  if (/^[0-9]$/.test(key) && digits.length < MAX_DIGITS) return digits + key;
  return digits;
}

export function canEnter(digits: string, waitSeconds: number): boolean {
  return digits.length >= MIN_DIGITS && waitSeconds <= 0;
}

// The core's state; a core without the PIN commands has no lock.
export async function pinState(): Promise<PinState> {
  try {
    const s = await call<PinState>("pin_state");
    return { enabled: !!s?.enabled, locked: !!s?.locked, tries: s?.tries ?? 0, waitSeconds: s?.waitSeconds ?? 0 };
  } catch (e) {
    if (e instanceof BridgeError && e.unknownCommand) return { enabled: false, locked: false, tries: 0, waitSeconds: 0 };
    throw e;
  }
}

export type UnlockAnswer = PinState & { opened: boolean };

export function unlock(pin: string): Promise<UnlockAnswer> {
  return call<UnlockAnswer>("pin_unlock", { pin });
}

export function setPin(pin: string): Promise<PinState> {
  return call<PinState>("pin_set", { pin });
}

export function clearPin(): Promise<PinState> {
  return call<PinState>("pin_clear");
}

export function forgetPin(): Promise<void> {
  return call<null>("pin_forget").then(() => undefined);
}
