// Start-up: boot (the splash while the core resumes a saved session), error,
// sign-in, then the shell.
import { useCallback, useEffect, useState } from "react";
import { BridgeError, call } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { getPref, setDemo, settings } from "../settings/settings";
import { SignIn, type AuthState } from "../signin/SignIn";
import { Shell } from "./Shell";
import { applyTheme } from "./theme";

type Screen =
  | { kind: "boot" }
  | { kind: "error"; text: string }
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
    case "signin":
      return <SignIn auth={screen.auth} onSignedIn={() => void boot()} onDemo={() => (window.location.href = "/?demo")} />;
    case "open":
      return <Shell demo={info.demo} accountName={screen.account} version={info.version} onSignOut={() => void signOut()} />;
  }
}
