// The update offer, shown above the shell while the core's update checker
// holds one (event "update-state"); installing runs in the core.
import { useEffect, useState } from "react";
import { call, onEvent } from "../bridge/client";
import { formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";
import { DialogFrame } from "./dialogs";

export interface UpdateOffer {
  versao: string;
  tamanho?: number;
  obrigatoria?: boolean;
  notas?: string;
  canal?: string;
}

export interface UpdateState {
  available: UpdateOffer | null;
  progress: number | null;
  error: string;
  // The error's Portuguese template and arguments, translated here.
  errorText?: string;
  errorArgs?: string[];
  checking: boolean;
}

// The state's error in the interface language ("" when none).
export function updateError(state: UpdateState): string {
  if (state.errorText) return translate(state.errorText, ...(state.errorArgs ?? []));
  return state.error;
}

export function useUpdateState(): UpdateState | null {
  const [state, setState] = useState<UpdateState | null>(null);
  useEffect(() => {
    const off = onEvent("update-state", (p) => p && typeof p === "object" && setState(p as UpdateState));
    call<UpdateState>("update_state").then(
      (s) => s && setState(s),
      () => undefined,
    );
    return off;
  }, []);
  return state;
}

export function UpdateDialog(props: { version: string }) {
  const state = useUpdateState();
  const offer = state?.available;
  if (!state || !offer) return null;
  const installing = state.progress !== null && state.progress !== undefined;
  const mandatory = !!offer.obrigatoria;
  const dismiss = () => {
    if (!installing && !mandatory) void call("update_dismiss").catch(() => undefined);
  };
  const percent = Math.round((state.progress ?? 0) * 100);
  return (
    <DialogFrame
      title={offer.canal === "teste" ? translate("Versão de teste {0}", offer.versao) : translate("Pelagon {0} disponível", offer.versao)}
      onClose={dismiss}
      locked={installing || mandatory}
      buttons={
        <>
          {!mandatory && (
            <button className="btn" disabled={installing} onClick={dismiss}>
              {translate("Depois")}
            </button>
          )}
          <button className="btn primary" disabled={installing} onClick={() => void call("update_install").catch(() => undefined)}>
            {installing ? translate("Baixando… {0}%", percent) : translate("Atualizar")}
          </button>
        </>
      }
    >
      {offer.notas && <p className="update-notes">{offer.notas}</p>}
      <p>{translate("Você está na versão {0}. A atualização tem {1} e não apaga nada: seus arquivos ficam no seu Telegram.", props.version, formatSize(offer.tamanho))}</p>
      {mandatory && <p>{translate("Esta atualização é obrigatória.")}</p>}
      {installing && <progress max={100} value={percent} />}
      {updateError(state) && <p className="error-line">{updateError(state)}</p>}
    </DialogFrame>
  );
}
