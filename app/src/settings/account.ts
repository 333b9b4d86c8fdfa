// The typed confirmation of deleting the account: the text, trimmed and
// upper-cased, must be the phrase in the interface language or in
// Portuguese.
import { translate } from "../i18n/i18n";

export const DELETE_PHRASE = "EXCLUIR MINHA CONTA";

export function deletePhraseMatches(typed: string, locale: string): boolean {
  const t = typed.trim().toLocaleUpperCase(locale);
  return t === translate("EXCLUIR MINHA CONTA") || t === DELETE_PHRASE;
}

// What the account row of the settings shows besides the name.
export interface AccountDetails {
  phone?: string;
  username?: string;
  apiId?: number; // when the user pasted an API key of their own
}

// The phone number and the Telegram user name after an at sign.
export function accountLine(a: AccountDetails | null): string | undefined {
  const parts = [a?.phone, a?.username ? "@" + a.username : undefined].filter((p): p is string => !!p);
  return parts.length ? parts.join(" · ") : undefined;
}
