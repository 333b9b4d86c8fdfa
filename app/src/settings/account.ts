// The typed confirmation of deleting the account: the text, trimmed and
// upper-cased, must be the phrase in the interface language or in
// Portuguese.
import { translate } from "../i18n/i18n";

export const DELETE_PHRASE = "EXCLUIR MINHA CONTA";

export function deletePhraseMatches(typed: string, locale: string): boolean {
  const t = typed.trim().toLocaleUpperCase(locale);
  return t === translate("EXCLUIR MINHA CONTA") || t === DELETE_PHRASE;
}
