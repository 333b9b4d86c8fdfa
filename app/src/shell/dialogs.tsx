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
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !props.locked) {
        e.stopPropagation();
        props.onClose();
      } else if (e.key === "Tab" && box.current) {
        // Focus stays inside the dialog: Tab past the last control comes
        // back to the first, Shift+Tab before the first goes to the last.
        const controls = focusables(box.current);
        if (controls.length === 0) return;
        const first = controls[0];
        const last = controls[controls.length - 1];
        const at = document.activeElement;
        const inside = at instanceof Node && box.current.contains(at);
        if (e.shiftKey && (at === first || !inside)) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && (at === last || !inside)) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [props.locked, props.onClose]);
  // Something inside has focus from the start (the autofocused control, or
  // else the first one), so the keyboard is in the dialog at once.
  useEffect(() => {
    const el = box.current;
    if (el && !el.contains(document.activeElement)) focusables(el)[0]?.focus();
  }, []);
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && !props.locked && props.onClose()}>
      <div ref={box} className={"dialog" + (props.danger ? " danger" : "")} role="dialog" aria-modal="true" aria-label={props.title}>
        <h2>{props.title}</h2>
        <div className="dialog-body">{props.children}</div>
        <div className="dialog-buttons">{props.buttons}</div>
      </div>
    </div>
  );
}

function focusables(root: HTMLElement): HTMLElement[] {
  const all = root.querySelectorAll<HTMLElement>('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])');
  return Array.from(all).filter((el) => !(el as HTMLButtonElement).disabled && el.offsetParent !== null);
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
  onCancel?: () => void;
}) {
  const [value, setValue] = useState(props.initial);
  // Closed without a name (Cancelar, the close button or Escape).
  const cancel = () => {
    props.close();
    props.onCancel?.();
  };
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
      onClose={cancel}
      buttons={
        <>
          <button className="btn" onClick={cancel}>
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

// `onCancel` runs when the dialog closes without a name.
export function promptName(options: {
  title: string;
  initial: string;
  button: string;
  selectBase?: boolean;
  run: (name: string) => Promise<void>;
  onCancel?: () => void;
}): void {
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
            {/* A destructive choice starts on the safe button: Enter never destroys by accident. */}
            <button className="btn" autoFocus={!!options.danger} onClick={() => answer(false)}>
              {translate("Cancelar")}
            </button>
            <button className={"btn " + (options.danger ? "danger" : "primary")} autoFocus={!options.danger} onClick={() => answer(true)}>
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
