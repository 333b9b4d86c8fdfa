// The greeting of the narrow-layout home.
import { translate } from "../i18n/i18n";

export function greeting(hour: number, accountName: string): string {
  const base = hour >= 5 && hour < 12 ? translate("Bom dia") : hour >= 12 && hour < 18 ? translate("Boa tarde") : translate("Boa noite");
  const first = accountName.trim().split(/\s+/)[0] ?? "";
  return first ? `${base}, ${first}` : base;
}
