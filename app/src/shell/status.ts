// What the top bar's sync indicator says. A page whose core has gone cannot
// sync anything, whatever the network says, so that comes first.
import { translate } from "../i18n/i18n";

export interface SyncStatus {
  text: string;
  icon: "close" | "sync" | "check";
  busy: boolean;
}

// `error`: why the drive could not open, while the core tries again.
export function syncStatus(s: { coreGone: boolean; online: boolean; syncing: boolean; error?: string | null }): SyncStatus {
  if (s.coreGone) return { text: translate("O Pelagon parou"), icon: "close", busy: false };
  if (!s.online) return { text: translate("Sem internet. Mostrando a última cópia salva."), icon: "close", busy: false };
  if (s.error) return { text: translate("Erro ao sincronizar: {0}", translate(s.error)), icon: "close", busy: false };
  if (s.syncing) return { text: translate("Sincronizando com o Telegram…"), icon: "sync", busy: true };
  return { text: translate("Tudo sincronizado"), icon: "check", busy: false };
}
