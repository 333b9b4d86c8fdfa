// "Definir PIN": setting or changing the device's PIN from Settings.
import { useState } from "react";
import { translate } from "../i18n/i18n";
import { DialogFrame } from "../shell/dialogs";
import { notify } from "../shell/services";
import { digitsOnly, pinFormProblem, setPin } from "./pin";

export function PinDialog(props: { close: () => void; onSet: () => void }) {
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const [shown, setShown] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const problem = pinFormProblem(first, second);

  const save = async () => {
    if (busy) return;
    if (problem) {
      setShown(translate(problem));
      return;
    }
    setBusy(true);
    try {
      await setPin(first);
      props.close();
      notify(translate("PIN definido"));
      props.onSet();
    } catch (e) {
      setShown((e as Error).message);
      setBusy(false);
    }
  };
  const field = (label: string, value: string, set: (v: string) => void, autoFocus: boolean) => (
    <label className="field">
      <span>{label}</span>
      <input
        className="text-input"
        type="password"
        inputMode="numeric"
        autoComplete="off"
        autoFocus={autoFocus}
        aria-label={label}
        value={value}
        onChange={(e) => {
          set(digitsOnly(e.target.value));
          setShown(null);
        }}
        onKeyDown={(e) => e.key === "Enter" && void save()}
      />
    </label>
  );
  return (
    <DialogFrame
      title={translate("Definir PIN")}
      onClose={props.close}
      buttons={
        <>
          <button className="btn" onClick={props.close}>
            {translate("Cancelar")}
          </button>
          <button className="btn primary" disabled={problem !== null || busy} onClick={() => void save()}>
            {translate("Salvar")}
          </button>
        </>
      }
    >
      <p>{translate("Use de 4 a 8 números. Se esquecer, é só sair e entrar de novo com o código do Telegram.")}</p>
      {field(translate("Novo PIN"), first, setFirst, true)}
      {field(translate("Repita o PIN"), second, setSecond, false)}
      {shown && <p className="error-line">{shown}</p>}
    </DialogFrame>
  );
}
