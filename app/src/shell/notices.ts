// The core's short notices to the user (the "notice" event: a Portuguese
// template and its arguments, e.g. after files received in Telegram were
// taken into the drive), shown on the toast line in the chosen language.
import { onEvent } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { notify } from "./services";

// Shows one notice payload; anything else is ignored.
export function showNotice(payload: unknown): void {
  const p = payload as { text?: unknown; args?: unknown } | null;
  if (!p || typeof p.text !== "string" || !p.text) return;
  const args = Array.isArray(p.args) ? p.args.map((a) => String(a)) : [];
  notify(translate(p.text, ...args));
}

export function startNotices(): () => void {
  return onEvent("notice", showNotice);
}
