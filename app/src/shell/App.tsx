// Start-up: boot (the splash while the core resumes a saved session), error,
// the PIN screen when the device has a PIN, sign-in, then the shell. The
// PIN screen comes back over the shell when the core locks again (the
// window stayed hidden for "Pedir o PIN de novo").
import { useCallback, useEffect, useRef, useState } from "react";
import { BridgeError, call, events, onLocked } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { LockScreen } from "../pin/LockScreen";
import { pinState } from "../pin/pin";
import { getPref, setDemo, settings } from "../settings/settings";
import { SignIn, type AuthState } from "../signin/SignIn";
import { Shell } from "./Shell";
import { applyTheme } from "./theme";

type Screen =
  | { kind: "boot" }
  | { kind: "error"; text: string }
  | { kind: "locked" }
  | { kind: "signin"; auth: AuthState }
  | { kind: "open"; account: string };

interface AppInfo {
  version: string;
  demo: boolean;
}

interface SessionState {
  signedIn: boolean;
  account?: string;
  hasCredentials?: boolean;
  builtInCredentials?: boolean;
}

export function demoRequested(search: string): boolean {
  return new URLSearchParams(search).has("demo");
}

export function App() {
  const [screen, setScreen] = useState<Screen>({ kind: "boot" });
  const [info, setInfo] = useState<AppInfo>({ version: "", demo: false });
  // Locked again while the shell was open: the PIN screen covers it, and
  // what the shell held (an unsaved note, the folder) stays underneath.
  const [relocked, setRelocked] = useState(false);
  const shown = useRef<Screen["kind"]>("boot");
  shown.current = screen.kind;

  const boot = useCallback(async () => {
    setScreen({ kind: "boot" });
    let appInfo: AppInfo;
    try {
      appInfo = await call<AppInfo>("app_info");
    } catch (e) {
      setScreen({ kind: "error", text: (e as Error).message });
      return;
    }
    const demo = !!appInfo.demo || demoRequested(window.location.search);
    setDemo(demo);
    setInfo({ version: appInfo.version, demo });
    settings.load(await getPref("settings"));
    applyTheme(settings.get().theme);
    try {
      if ((await pinState()).locked) {
        setScreen({ kind: "locked" });
        return;
      }
    } catch (e) {
      setScreen({ kind: "error", text: (e as Error).message });
      return;
    }
    if (demo) {
      setScreen({ kind: "open", account: translate("Modo demonstração") });
      return;
    }
    try {
      const state = await call<SessionState>("auth_state");
      if (state?.signedIn) setScreen({ kind: "open", account: state.account ?? "" });
      else setScreen({ kind: "signin", auth: { hasCredentials: !!state?.hasCredentials, builtInCredentials: !!state?.builtInCredentials } });
    } catch (e) {
      if (e instanceof BridgeError && e.unknownCommand) setScreen({ kind: "signin", auth: { hasCredentials: false, builtInCredentials: true } });
      else setScreen({ kind: "error", text: (e as Error).message });
    }
  }, []);

  useEffect(() => {
    void boot();
    return settings.subscribe((s) => applyTheme(s.theme));
  }, [boot]);

  // The core decides when hiding the window locks; the page tells it when
  // the window hides and shows, and covers the shell once it says locked.
  useEffect(() => {
    const seen = () => {
      if (document.visibilityState === "hidden") {
        void call("pin_hidden").catch(() => undefined);
      } else {
        call<{ locked?: boolean }>("pin_visible").then(
          (s) => s?.locked && setRelocked(true),
          () => undefined,
        );
      }
    };
    document.addEventListener("visibilitychange", seen);
    // A refusal may be one that was on its way before the unlock: the
    // core's own state decides.
    const stop = onLocked(() =>
      pinState().then(
        (s) => s.locked && setRelocked(true),
        () => undefined,
      ),
    );
    return () => {
      document.removeEventListener("visibilitychange", seen);
      stop();
    };
  }, []);

  const pinForgotten = useCallback(() => {
    setRelocked(false);
    // Signed out (or, in the demonstration, leaving it).
    if (info.demo) window.location.href = "/";
    else void boot();
  }, [info.demo, boot]);

  const reopened = useCallback(() => {
    setRelocked(false);
    // The event socket was refused or closed while locked.
    events().retryNow();
    // Locked at start: the start goes on from where the lock stopped it.
    if (shown.current === "locked") void boot();
  }, [boot]);

  const signOut = useCallback(async () => {
    if (info.demo) {
      // Leaving the demo: the address without "demo".
      window.location.href = "/";
      return;
    }
    try {
      await call("auth_logout");
    } catch {
      /* signing out locally still returns to the sign-in screen */
    }
    void boot();
  }, [info.demo, boot]);

  switch (screen.kind) {
    case "boot":
      return (
        <div className="splash" role="status">
          <span className="brand-mark big" aria-hidden="true">◆</span>
          <span className="spinner" aria-hidden="true" />
          <p>{translate("Conectando ao Telegram…")}</p>
        </div>
      );
    case "error":
      return (
        <div className="splash">
          <h1>{translate("Não foi possível conectar")}</h1>
          <p>{screen.text}</p>
          <div className="row-buttons">
            <button className="btn primary" onClick={() => void boot()}>
              {translate("Tentar de novo")}
            </button>
            <button
              className="btn"
              onClick={async () => {
                await call("auth_forget_session").catch(() => undefined);
                setScreen({ kind: "signin", auth: { hasCredentials: false, builtInCredentials: true } });
              }}
            >
              {translate("Entrar novamente")}
            </button>
          </div>
        </div>
      );
    case "locked":
      return <LockScreen onOpened={reopened} onForgotten={pinForgotten} />;
    case "signin":
      return <SignIn auth={screen.auth} onSignedIn={() => void boot()} onDemo={() => (window.location.href = "/?demo")} />;
    case "open":
      return (
        <>
          <Shell demo={info.demo} accountName={screen.account} version={info.version} onSignOut={() => void signOut()} />
          {relocked && <LockScreen overlay onOpened={reopened} onForgotten={pinForgotten} />}
        </>
      );
  }
}
