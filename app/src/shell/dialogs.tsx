// The dialogs of the shell, all shown through the single dialog slot.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { translate } from "../i18n/i18n";
import { closeDialog, openDialog } from "./services";

export function DialogFrame(props: {
  title: string;
  children?: ReactNode;
  onClose: () => void;
  buttons: ReactNode;
  locked?: boolean;
  danger?: boolean;
}) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !props.locked) {
        e.stopPropagation();
        props.onClose();
      }
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [props.locked, props.onClose]);
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && !props.locked && props.onClose()}>
      <div className={"dialog" + (props.danger ? " danger" : "")} role="dialog" aria-modal="true" aria-label={props.title}>
        <h2>{props.title}</h2>
        <div className="dialog-body">{props.children}</div>
        <div className="dialog-buttons">{props.buttons}</div>
      </div>
    </div>
  );
}

// Checks a typed item name; returns the error text or null.
export function nameProblem(raw: string): string | null {
  const name = raw.trim();
  if (name === "") return "";
  if (name.length > 200) return translate("O nome pode ter no máximo 200 caracteres.");
  if (/[/\\]/.test(name)) return translate("O nome não pode ter / ou \\.");
  return null;
}

function NamePrompt(props: {
  title: string;
  initial: string;
  button: string;
  selectBase: boolean;
  run: (name: string) => Promise<void>;
  close: () => void;
}) {
  const [value, setValue] = useState(props.initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    const dot = props.initial.lastIndexOf(".");
    if (props.selectBase && dot > 0) el.setSelectionRange(0, dot);
    else el.select();
  }, []);
  const problem = nameProblem(value);
  const submit = async () => {
    if (problem !== null || busy) return;
    setBusy(true);
    try {
      await props.run(value.trim());
      props.close();
    } catch (e) {
      setError((e as Error).message);
      setBusy(false);
    }
  };
  return (
    <DialogFrame
      title={props.title}
      onClose={props.close}
      buttons={
        <>
          <button className="btn" onClick={props.close}>
            {translate("Cancelar")}
          </button>
          <button className="btn primary" disabled={problem !== null || busy} onClick={submit}>
            {props.button}
          </button>
        </>
      }
    >
      <input
        ref={input}
        className="text-input"
        value={value}
        aria-label={props.title}
        onChange={(e) => {
          setValue(e.target.value);
          setError(null);
        }}
        onKeyDown={(e) => e.key === "Enter" && submit()}
      />
      {(error || problem) && <p className="error-line">{error || problem}</p>}
    </DialogFrame>
  );
}

export function promptName(options: { title: string; initial: string; button: string; selectBase?: boolean; run: (name: string) => Promise<void> }): void {
  openDialog((close) => <NamePrompt {...options} selectBase={!!options.selectBase} close={close} />);
}

export function confirmAction(options: { title: string; text: ReactNode; button: string; danger?: boolean }): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (yes: boolean) => {
      if (answered) return;
      answered = true;
      closeDialog();
      resolve(yes);
    };
    openDialog(() => (
      <DialogFrame
        title={options.title}
        danger={options.danger}
        onClose={() => answer(false)}
        buttons={
          <>
            <button className="btn" onClick={() => answer(false)}>
              {translate("Cancelar")}
            </button>
            <button className={"btn " + (options.danger ? "danger" : "primary")} autoFocus onClick={() => answer(true)}>
              {options.button}
            </button>
          </>
        }
      >
        <p>{options.text}</p>
      </DialogFrame>
    ));
  });
}
