// The sign-in card: phone, API key, code and two-step password forms. Each
// step runs in the core (which talks to Telegram); its error text is shown
// above the step's main button.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { call } from "../bridge/client";
import { LANGUAGES, language, translate } from "../i18n/i18n";
import { setLanguage } from "../settings/SettingsPage";
import { sitePages, TELEGRAM_API_KEYS } from "../shell/site";
import { canSendCode, canSubmitCode, codeForSending, credentialsValid, initialPhone, phoneForSending } from "./rules";

type Form = "phone" | "creds" | "code" | "password";

export interface AuthState {
  hasCredentials: boolean;
  builtInCredentials: boolean;
}


export function SignIn(props: { auth: AuthState; onSignedIn: () => void; onDemo: () => void }) {
  const [form, setForm] = useState<Form>("phone");
  const [phone, setPhone] = useState(initialPhone(language()));
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [hint, setHint] = useState("");
  const [apiId, setApiId] = useState("");
  const [apiHash, setApiHash] = useState("");
  const [viaApp, setViaApp] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hasCreds, setHasCreds] = useState(props.auth.hasCredentials);
  const pendingCode = useRef(false);

  // Leaving the sign-in screen drops a half-done sign-in.
  useEffect(() => () => void call("auth_abort").catch(() => undefined), []);

  const step = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const sendCode = async () => {
    const r = await call<{ viaApp?: boolean }>("auth_send_code", { phone: phoneForSending(phone) });
    setViaApp(r?.viaApp !== false);
    setCode("");
    setForm("code");
  };

  const submitPhone = (e: FormEvent) => {
    e.preventDefault();
    if (!canSendCode(phone) || busy) return;
    if (!hasCreds && !props.auth.builtInCredentials) {
      pendingCode.current = true;
      setForm("creds");
      return;
    }
    void step(sendCode);
  };

  const submitCreds = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (!credentialsValid(apiId, apiHash)) {
      setError(translate("Confira os valores: o api_id é só números e o api_hash tem 32 letras e números."));
      return;
    }
    void step(async () => {
      await call("auth_set_credentials", { apiId: Number(apiId.trim()), apiHash: apiHash.trim() });
      setHasCreds(true);
      setForm("phone");
      if (pendingCode.current) {
        pendingCode.current = false;
        await sendCode();
      }
    });
  };

  const submitCode = (e: FormEvent) => {
    e.preventDefault();
    if (!canSubmitCode(code) || busy) return;
    void step(async () => {
      const r = await call<string>("auth_submit_code", { code: codeForSending(code) });
      if (r === "password") {
        let h = "";
        try {
          h = (await call<string>("auth_password_hint")) ?? "";
        } catch {
          h = "";
        }
        setHint(h);
        setForm("password");
      } else {
        props.onSignedIn();
      }
    });
  };

  const submitPassword = (e: FormEvent) => {
    e.preventDefault();
    if (password === "" || busy) return;
    void step(async () => {
      await call("auth_submit_password", { password });
      props.onSignedIn();
    });
  };

  const main = (label: string, enabled: boolean) => (
    <>
      {error && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      <button className="btn primary wide" type="submit" disabled={!enabled || busy} aria-busy={busy}>
        {busy && <span className="spinner" aria-hidden="true" />}
        {label}
      </button>
    </>
  );

  let body: ReactNode;
  if (form === "phone") {
    body = (
      <form onSubmit={submitPhone}>
        <h1>{translate("Entrar")}</h1>
        {/* As the code step will say: the app when the account has one signed in, else SMS. */}
        <p className="muted">{translate("Use o número da sua conta do Telegram. O código de acesso chega no app do Telegram ou, se não houver, por SMS.")}</p>
        <label className="field">
          <span>{translate("Número de celular")}</span>
          <input type="tel" inputMode="tel" autoComplete="tel" value={phone} placeholder="+55 65 99999-9999" onChange={(e) => setPhone(e.target.value)} autoFocus />
        </label>
        {main(translate("Enviar código"), canSendCode(phone))}
        <p className="consent">
          {translate("Ao entrar, você concorda com os")}{" "}
          <a href={sitePages.terms} target="_blank" rel="noreferrer">
            {translate("Termos de Uso")}
          </a>{" "}
          {translate("e a")}{" "}
          <a href={sitePages.privacy} target="_blank" rel="noreferrer">
            {translate("Política de Privacidade")}
          </a>
        </p>
        {!props.auth.builtInCredentials && (
          <button type="button" className="btn link" onClick={() => setForm("creds")}>
            {hasCreds ? translate("Trocar chave da API") : translate("Primeira vez? Configurar chave da API")}
          </button>
        )}
      </form>
    );
  } else if (form === "creds") {
    body = (
      <form onSubmit={submitCreds}>
        <h1>{hasCreds ? translate("Trocar chave da API") : translate("Primeira vez neste aparelho")}</h1>
        <p className="muted">
          {translate("Cole a chave da API que você gerou em")}{" "}
          <a href={TELEGRAM_API_KEYS} target="_blank" rel="noreferrer">
            my.telegram.org/apps
          </a>
          {translate(". Isso só é pedido uma vez por aparelho e fica guardado só aqui.")}
        </p>
        <label className="field">
          <span>api_id</span>
          <input inputMode="numeric" value={apiId} placeholder={translate("Ex.: 1234567")} onChange={(e) => setApiId(e.target.value)} autoFocus />
        </label>
        <label className="field">
          <span>api_hash</span>
          <input value={apiHash} placeholder={translate("32 letras e números")} onChange={(e) => setApiHash(e.target.value)} autoComplete="off" />
        </label>
        {main(translate("Continuar"), apiId.trim() !== "" && apiHash.trim() !== "")}
        <button
          type="button"
          className="btn link"
          onClick={() => {
            pendingCode.current = false;
            setError(null);
            setForm("phone");
          }}
        >
          {translate("Voltar")}
        </button>
      </form>
    );
  } else if (form === "code") {
    body = (
      <form onSubmit={submitCode}>
        <h1>{translate("Digite o código")}</h1>
        <p className="muted">
          {viaApp ? translate("Enviamos um código para o app do Telegram em outro aparelho seu (chat \"Telegram\").") : translate("Enviamos um código por SMS.")}{" "}
          {translate("Número:")} <b>{phoneForSending(phone)}</b>
        </p>
        <p className="note">{translate("Nunca passe este código para ninguém. O Pelagon só usa o código aqui, para entrar na sua conta.")}</p>
        <label className="field">
          <span>{translate("Código")}</span>
          <input inputMode="numeric" autoComplete="one-time-code" maxLength={8} value={code} placeholder="12345" onChange={(e) => setCode(e.target.value)} autoFocus />
        </label>
        {main(translate("Entrar"), canSubmitCode(code))}
        <button
          type="button"
          className="btn link"
          onClick={() => {
            setCode("");
            setError(null);
            setForm("phone");
          }}
        >
          {translate("Usar outro número")}
        </button>
      </form>
    );
  } else {
    body = (
      <form onSubmit={submitPassword}>
        <h1>{translate("Verificação em duas etapas")}</h1>
        <p className="muted">{translate("Sua conta tem uma senha extra. Digite a senha da verificação em duas etapas do Telegram.")}</p>
        <label className="field">
          <span>{hint ? translate("Senha (dica: {0})", hint) : translate("Senha")}</span>
          <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} autoFocus />
        </label>
        {main(translate("Confirmar"), password !== "")}
      </form>
    );
  }

  return (
    <div className="signin-screen">
      <div className="signin-card">
        <div className="signin-brand">
          <span className="brand-mark" aria-hidden="true">◆</span>
          <div>
            <div className="brand-name">Pelagon</div>
            <div className="muted">{translate("Sua biblioteca, do seu jeito.")}</div>
          </div>
        </div>
        {body}
        <footer className="signin-foot">
          <p className="muted">{translate("Seus arquivos ficam num canal privado da sua própria conta do Telegram.")}</p>
          <button type="button" className="btn link" onClick={props.onDemo}>
            {translate("Ver demonstração")}
          </button>
          <div className="lang-buttons" role="group" aria-label={translate("Idioma · Language · Idioma")}>
            {LANGUAGES.map((l) => (
              <button key={l.code} type="button" className={"chip" + (l.code === language() ? " on" : "")} aria-pressed={l.code === language()} onClick={() => void setLanguage(l.code)}>
                {l.label}
              </button>
            ))}
          </div>
        </footer>
      </div>
    </div>
  );
}
