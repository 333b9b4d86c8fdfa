// Deleting the account, in two steps: understand what goes, then type the
// phrase. While the deletion runs the dialog cannot be closed.
import { useState } from "react";
import { call } from "../bridge/client";
import { locale, translate } from "../i18n/i18n";
import { DialogFrame } from "../shell/dialogs";
import { notify } from "../shell/services";
import { deletePhraseMatches } from "./account";

export function DeleteAccountDialog(props: { close: () => void; onDeleted: () => void }) {
  const [step, setStep] = useState<1 | 2>(1);
  const [understood, setUnderstood] = useState(false);
  const [typed, setTyped] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      await call("auth_delete_account");
      props.close();
      notify(translate("Conta do Pelagon excluída"));
      props.onDeleted();
    } catch (e) {
      setError((e as Error).message);
      setRunning(false);
    }
  };

  if (step === 1) {
    return (
      <DialogFrame
        title={translate("Isto não pode ser desfeito.")}
        danger
        onClose={props.close}
        buttons={
          <>
            <button className="btn" onClick={props.close}>
              {translate("Cancelar")}
            </button>
            <button className="btn danger" disabled={!understood} onClick={() => setStep(2)}>
              {translate("Continuar")}
            </button>
          </>
        }
      >
        <p>{translate("Ao excluir a conta:")}</p>
        <ul>
          <li>{translate("O canal \"Vantor Drive\" é apagado do seu Telegram, com TODOS os arquivos, fotos, músicas, notas e o cofre.")}</li>
          <li>{translate("Este aparelho sai da conta. Nos seus outros aparelhos, saia do Pelagon também.")}</li>
        </ul>
        <p className="muted">{translate("Sua conta do Telegram continua existindo; só o que é do Pelagon é apagado. Se quiser guardar algo, baixe antes.")}</p>
        <label className="check">
          <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />
          {translate("Entendo que meus arquivos serão apagados para sempre.")}
        </label>
      </DialogFrame>
    );
  }
  const ok = deletePhraseMatches(typed, locale());
  return (
    <DialogFrame
      title={translate("Excluir conta do Pelagon")}
      danger
      locked={running}
      onClose={props.close}
      buttons={
        <>
          <button className="btn" disabled={running} onClick={props.close}>
            {translate("Cancelar")}
          </button>
          <button className="btn danger" disabled={!ok || running} onClick={() => void run()}>
            {running && <span className="spinner" aria-hidden="true" />}
            {translate("Excluir para sempre")}
          </button>
        </>
      }
    >
      <p>
        {translate("Para confirmar, digite")} <b>{translate("EXCLUIR MINHA CONTA")}</b>
      </p>
      <input className="text-input" value={typed} disabled={running} onChange={(e) => setTyped(e.target.value)} aria-label={translate("Para confirmar, digite")} autoFocus />
      {running && <p className="muted">{translate("Excluindo… não feche o app.")}</p>}
      {error && <p className="error-line">{error}</p>}
    </DialogFrame>
  );
}
