// The offline view's status: what this device holds for offline use, the
// run fetching it ("offline-state" from the core) and "Limpar tudo".
import { useEffect, useState } from "react";
import { call, onEvent } from "../bridge/client";
import { formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";
import { confirmAction } from "../shell/dialogs";
import { notify } from "../shell/services";

// As the core publishes it; `held` maps item ids to the bytes held.
export interface OfflineState {
  running: boolean;
  done: number;
  total: number;
  bytes: number;
  current: string;
  error: string;
  held?: Record<string, number>;
  marks?: number; // items, albums and playlists marked "Disponibilizar offline"
}

// The status line: the run while copies are fetched, otherwise what is held.
export function offlineStatusLine(state: OfflineState | null): string {
  if (state?.running) {
    const current = state.current ? ` · ${state.current}` : "";
    return `${translate("Baixando para usar offline…")} ${state.done} ${translate("de")} ${state.total}${current}`;
  }
  const sizes = Object.values(state?.held ?? {});
  if (sizes.length === 0) return translate("Nada guardado ainda neste aparelho.");
  const bytes = sizes.reduce((a, b) => a + b, 0);
  const files = translate(sizes.length === 1 ? "arquivo guardado" : "arquivos guardados");
  return `${sizes.length} ${files} ${translate("neste aparelho ·")} ${formatSize(bytes)}`;
}

export function useOfflineState(): OfflineState | null {
  const [state, setState] = useState<OfflineState | null>(null);
  useEffect(() => {
    let live = true;
    const off = onEvent("offline-state", (p) => setState(p as OfflineState));
    call<OfflineState>("offline_state")
      .then((s) => live && setState((now) => now ?? s))
      .catch(() => undefined);
    return () => {
      live = false;
      off();
    };
  }, []);
  return state;
}

export function OfflineStatus(props: { state: OfflineState | null }) {
  const { state } = props;
  const anything = (state?.marks ?? 0) > 0 || Object.keys(state?.held ?? {}).length > 0;
  const clearAll = async () => {
    const yes = await confirmAction({
      title: translate("Limpar os arquivos offline?"),
      text: null,
      button: translate("Limpar"),
      danger: true,
    });
    if (!yes) return;
    try {
      await call("storage_clear", { what: "offline" });
      notify(translate("Arquivos offline limpos deste aparelho"));
    } catch (e) {
      notify(translate("Não foi possível concluir: {0}", (e as Error).message));
    }
  };
  return (
    <div className="banner offline-status" role="status">
      <p>
        {state?.running && <span className="spinner small" aria-hidden="true" />} {offlineStatusLine(state)}
      </p>
      {state?.error && <p className="error-line">{translate(state.error)}</p>}
      {anything && (
        <button className="btn" onClick={() => void clearAll()}>
          {translate("Limpar tudo")}
        </button>
      )}
      <p className="muted">{translate("Os arquivos daqui abrem mesmo sem internet. Pastas, álbuns e playlists offline também guardam o que entrar neles depois.")}</p>
    </div>
  );
}
