// "Pelagon bloqueado": the PIN screen shown at start and whenever the core
// says it is locked. Entry by the on-screen keypad or the keyboard; the
// core checks the PIN, counts wrong entries and runs the waits, and this
// screen only counts a running wait down.
import { useCallback, useEffect, useRef, useState } from "react";
import { translate } from "../i18n/i18n";
import { FORGOT_NOTE_TRIES, canEnter, dotPlaces, forgetPin, lockPrompt, pinState, typeKey, unlock, type PinState } from "./pin";

export function LockScreen(props: { onOpened: () => void; onForgotten: () => void; overlay?: boolean }) {
  const [digits, setDigits] = useState("");
  const [wrong, setWrong] = useState(false);
  const [tries, setTries] = useState(0);
  const [wait, setWait] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);

  const apply = useCallback((s: PinState) => {
    setTries(s.tries);
    setWait(s.waitSeconds);
  }, []);

  useEffect(() => {
    pinState().then(apply, () => undefined);
    box.current?.focus();
  }, [apply]);

  // The count-down of a running wait; at its end the core has the last word.
  useEffect(() => {
    if (wait <= 0) return;
    const timer = window.setTimeout(() => {
      if (wait === 1) pinState().then(apply, () => setWait(0));
      else setWait(wait - 1);
    }, 1000);
    return () => window.clearTimeout(timer);
  }, [wait, apply]);

  const enter = useCallback(async () => {
    if (!canEnter(digits, wait) || busy) return;
    setBusy(true);
    setError(null);
    try {
      const answer = await unlock(digits);
      setDigits("");
      apply(answer);
      if (answer.opened) {
        props.onOpened();
        return;
      }
      setWrong(true);
      navigator.vibrate?.(150);
    } catch (e) {
      setDigits("");
      setError((e as Error).message);
      pinState().then(apply, () => undefined);
    } finally {
      setBusy(false);
    }
  }, [digits, wait, busy, apply, props]);

  const press = (key: string) => {
    setDigits((d) => typeKey(d, key, wait));
    setError(null);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Nothing behind the lock screen hears the keyboard.
      e.stopPropagation();
      if (e.key === "Tab" && box.current && !box.current.contains(e.target as Node)) {
        e.preventDefault();
        box.current.focus();
        return;
      }
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === "Enter") {
        e.preventDefault();
        void enter();
      } else if (e.key === "Backspace" || /^[0-9]$/.test(e.key)) {
        e.preventDefault();
        press(e.key);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  const forgot = async () => {
    setBusy(true);
    try {
      await forgetPin();
    } catch {
      /* signing out locally goes on */
    }
    props.onForgotten();
  };

  const places = dotPlaces(digits.length);
  const keys = ["1", "2", "3", "4", "5", "6", "7", "8", "9"];
  return (
    <div className={"lock-screen" + (props.overlay ? " lock-overlay" : "")} ref={box} tabIndex={-1} role="dialog" aria-modal="true" aria-label={translate("Pelagon bloqueado")}>
      <div className="lock-box">
        <span className="brand-mark big" aria-hidden="true">◆</span>
        <h1>{translate("Pelagon bloqueado")}</h1>
        <p className="lock-prompt" role="status" aria-live="polite">
          {error ?? lockPrompt(wrong, wait)}
        </p>
        <div className="lock-dots" aria-label={translate("{0} de {1} números", digits.length, places)}>
          {Array.from({ length: places }, (_, i) => (
            <span key={i} className={"lock-dot" + (i < digits.length ? " filled" : "")} />
          ))}
        </div>
        <div className="lock-keypad">
          {keys.map((k) => (
            <button key={k} className="lock-key" disabled={wait > 0 || busy} onClick={() => press(k)}>
              {k}
            </button>
          ))}
          <button className="lock-key small" disabled={busy || digits.length === 0} onClick={() => press("Backspace")}>
            {translate("Apagar")}
          </button>
          <button className="lock-key" disabled={wait > 0 || busy} onClick={() => press("0")}>
            0
          </button>
          <button className="lock-key small primary" disabled={!canEnter(digits, wait) || busy} onClick={() => void enter()}>
            {translate("Entrar")}
          </button>
        </div>
        {tries >= FORGOT_NOTE_TRIES && <p className="muted lock-note">{translate("Esqueceu? Saia da conta e entre de novo com o código do Telegram.")}</p>}
        <button className="btn link" disabled={busy} onClick={() => void forgot()}>
          {translate("Esqueci o PIN")}
        </button>
      </div>
    </div>
  );
}
