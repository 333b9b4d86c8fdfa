// The vault on the page: its state from the core, the screens to create
// and open it, and the actions that move items in and out. The key and the
// password never stay here: the password goes to the core once and the
// field is cleared; the core answers only whether the vault is open.
import { useEffect, useState, type ReactNode } from "react";
import { call, onEvent, onReconnect } from "../bridge/client";
import { formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";
import { DialogFrame } from "../shell/dialogs";
import { closeToast, notify, notifyUntilDone, openDialog } from "../shell/services";
import type { DriveItem } from "../drive/model";

export interface VaultState {
  configured: boolean;
  unlocked: boolean;
  tries: number;
  wait: number;
  folder: string | null;
}

const CLOSED: VaultState = { configured: false, unlocked: false, tries: 0, wait: 0, folder: null };

// Answers of the vault commands reach every screen that shows the state
// (the event may come before the vault's folder exists).
const stateListeners = new Set<(s: VaultState) => void>();
async function vaultCall(name: string, args: Record<string, unknown> = {}): Promise<void> {
  const state = await call<VaultState>(name, args);
  stateListeners.forEach((l) => l(state));
}

export function useVaultState(): VaultState | null {
  const [state, setState] = useState<VaultState | null>(null);
  useEffect(() => {
    let live = true;
    const load = () =>
      call<VaultState>("vault_state")
        .then((s) => live && setState(s))
        .catch(() => live && setState(CLOSED));
    void load();
    // Events and command answers travel on different connections: the
    // state is asked for again so the latest one wins.
    const offEvent = onEvent("vault-changed", () => void load());
    const offReconnect = onReconnect(() => void load());
    const listener = (s: VaultState) => live && setState(s);
    stateListeners.add(listener);
    return () => {
      live = false;
      offEvent();
      offReconnect();
      stateListeners.delete(listener);
    };
  }, []);
  return state;
}

// Tells the core where the user is (inside the vault or not) and whether
// the window is shown, for the automatic locks.
export function useVaultPresence(inside: boolean): void {
  useEffect(() => {
    const report = () =>
      void call("vault_presence", { inside, visible: document.visibilityState !== "hidden" }).catch(() => undefined);
    report();
    document.addEventListener("visibilitychange", report);
    return () => document.removeEventListener("visibilitychange", report);
  }, [inside]);
}

function errorText(e: unknown): string {
  return (e as Error).message;
}

function CreateVault() {
  const [password, setPassword] = useState("");
  const [again, setAgain] = useState("");
  const [understood, setUnderstood] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if ([...password].length < 8) return setError(translate("Use pelo menos 8 caracteres."));
    if (password !== again) return setError(translate("As senhas não são iguais."));
    setBusy(true);
    setError("");
    try {
      await vaultCall("vault_create", { password });
      setPassword("");
      setAgain("");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="vault-screen">
      <h1 className="view-title">{translate("Cofre")}</h1>
      <p>
        {translate("Uma pasta protegida por uma senha só dela. Os arquivos são")}{" "}
        <strong>{translate("criptografados no seu aparelho")}</strong>{" "}
        {translate("antes de ir para o Telegram: nem quem abrir o seu canal consegue ver o conteúdo ou os nomes.")}
      </p>
      <ul>
        <li>{translate("Não aparece no Meu Drive, na pesquisa, nos recentes nem nas Fotos.")}</li>
        <li>{translate("Funciona no celular, no computador e na web, com a mesma senha.")}</li>
        <li>{translate("Tranca sozinho quando você sai dele ou fecha o app.")}</li>
      </ul>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label>
          {translate("Senha do cofre (mín. 8 caracteres)")}
          <input type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <label>
          {translate("Repita a senha")}
          <input type="password" autoComplete="new-password" value={again} onChange={(e) => setAgain(e.target.value)} />
        </label>
        <label className="check">
          <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />
          <span>
            {translate("Entendi:")}{" "}
            <strong>{translate("se eu esquecer esta senha, ninguém consegue recuperar os arquivos do cofre")}</strong>{" "}
            {translate("(nem eu, nem o Pelagon).")}
          </span>
        </label>
        {error && <p className="error" role="alert">{error}</p>}
        <button type="submit" className="primary" disabled={busy || !understood || !password || !again}>
          {translate("Criar cofre")}
        </button>
      </form>
    </div>
  );
}

function ForgotDialog(props: { close: () => void }) {
  const [info, setInfo] = useState<{ files: number; items: number; size: number } | null>(null);
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    void call<{ files: number; items: number; size: number }>("vault_reset_info").then(setInfo).catch(() => undefined);
  }, []);
  const word = translate("APAGAR");
  const ok = [word.toUpperCase(), "APAGAR"].includes(typed.trim().toUpperCase());
  const erase = async () => {
    setBusy(true);
    try {
      await vaultCall("vault_reset");
      props.close();
      notify(translate("Cofre apagado. Crie um novo com outra senha."));
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <DialogFrame
      title={translate("Esqueceu a senha do cofre?")}
      onClose={props.close}
      locked={busy}
      danger
      buttons={
        <button className="danger" disabled={!ok || busy} onClick={() => void erase()}>
          {translate(busy ? "Apagando…" : "Apagar o cofre")}
        </button>
      }
    >
      <p>
        {translate("Sem a senha, ninguém consegue abrir os arquivos do cofre — nem o Pelagon. O que dá para fazer é")}{" "}
        <strong>{translate("apagar o cofre inteiro")}</strong> {translate("e criar um novo com outra senha.")}
      </p>
      {info && info.items > 0 ? (
        <p>
          {translate("Serão apagados")} <strong>{translate("para sempre")}</strong>{" "}
          {info.items === 1 ? translate("1 item") : `${info.items} ${translate("itens")}`} ({formatSize(info.size)}
          {translate("), em todos os seus aparelhos. Não vão para a lixeira.")}
        </p>
      ) : (
        <p>{translate("O cofre está vazio. Só a senha antiga será descartada.")}</p>
      )}
      <label>
        {translate("Para confirmar, digite")} <strong>{word}</strong>
        <input value={typed} onChange={(e) => setTyped(e.target.value)} disabled={busy} />
      </label>
      {error && <p className="error" role="alert">{error}</p>}
    </DialogFrame>
  );
}

function UnlockVault(props: { state: VaultState }) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    setBusy(true);
    setError("");
    try {
      await vaultCall("vault_unlock", { password });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setPassword("");
      setBusy(false);
    }
  };
  return (
    <div className="vault-screen">
      <h1 className="view-title">{translate("Cofre trancado")}</h1>
      <p>{translate("Digite a senha do cofre para ver os arquivos.")}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label>
          {translate("Senha do cofre")}
          <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        {error && <p className="error" role="alert">{error}</p>}
        <button type="submit" className="primary" disabled={busy || !password}>
          {translate(busy ? "Abrindo…" : "Abrir cofre")}
        </button>
      </form>
      {props.state.tries >= 3 && (
        <p>
          {translate(
            "Esqueceu a senha? Não há como recuperar os arquivos: a senha é a única chave deles. Dá para apagar o cofre e começar de novo.",
          )}
        </p>
      )}
      <button className="link" onClick={() => openDialog((close) => <ForgotDialog close={close} />)}>
        {translate("Esqueci a senha")}
      </button>
    </div>
  );
}

export function changeVaultPassword(): void {
  openDialog((close) => <ChangePasswordDialog close={close} />);
}

function ChangePasswordDialog(props: { close: () => void }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if ([...next].length < 8) return setError(translate("A nova senha precisa de pelo menos 8 caracteres."));
    if (next !== again) return setError(translate("As senhas novas não são iguais."));
    setBusy(true);
    try {
      await call("vault_change_password", { current, next });
      props.close();
      notify(translate("Senha do cofre trocada em todos os aparelhos"));
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <DialogFrame
      title={translate("Trocar senha do cofre")}
      onClose={props.close}
      locked={busy}
      buttons={
        <button className="primary" disabled={busy || !current || !next || !again} onClick={() => void submit()}>
          {translate("Trocar senha")}
        </button>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label>
          {translate("Senha atual")}
          <input type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        </label>
        <label>
          {translate("Nova senha (mín. 8 caracteres)")}
          <input type="password" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
        </label>
        <label>
          {translate("Repita a nova senha")}
          <input type="password" autoComplete="new-password" value={again} onChange={(e) => setAgain(e.target.value)} />
        </label>
        {error && <p className="error" role="alert">{error}</p>}
      </form>
    </DialogFrame>
  );
}

// The vault page: creation, the locked screen, or the open vault's folder
// (`folder` renders the drive view of it under the banner).
export function VaultPage(props: { state: VaultState | null; folder: (id: string, banner: ReactNode) => ReactNode }) {
  const { state } = props;
  if (!state) return null;
  if (!state.configured) return <CreateVault />;
  if (!state.unlocked || !state.folder) return <UnlockVault state={state} />;
  const banner = (
    <div className="vault-banner" role="status">
      <span>{translate("Cofre aberto. Os arquivos daqui são criptografados no aparelho e trancam quando você sai.")}</span>
      <button className="link" onClick={changeVaultPassword}>
        {translate("Trocar senha")}
      </button>
      <button className="link" onClick={() => void vaultCall("vault_lock")}>
        {translate("Trancar")}
      </button>
    </div>
  );
  return <>{props.folder(state.folder, banner)}</>;
}

function countText(verb: string, files: number, tail: string): string {
  return `${translate(verb)} ${files} ${translate(files === 1 ? "arquivo" : "arquivos")} ${translate(tail)}…`;
}

// Asks for the vault password in a dialog and opens the vault; false when
// the user closed it.
export function promptVaultPassword(): Promise<boolean> {
  return new Promise((resolve) => openDialog((close) => <UnlockDialog close={close} done={resolve} />));
}

function UnlockDialog(props: { close: () => void; done: (opened: boolean) => void }) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const cancel = () => {
    props.close();
    props.done(false);
  };
  const submit = async () => {
    setBusy(true);
    setError("");
    try {
      await vaultCall("vault_unlock", { password });
      props.close();
      props.done(true);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    } finally {
      setPassword("");
    }
  };
  return (
    <DialogFrame
      title={translate("Senha do cofre")}
      onClose={cancel}
      locked={busy}
      buttons={
        <button className="primary" disabled={busy || !password} onClick={() => void submit()}>
          {translate(busy ? "Abrindo…" : "Abrir cofre")}
        </button>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <input
          type="password"
          aria-label={translate("Senha do cofre")}
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        {error && <p className="error" role="alert">{error}</p>}
      </form>
    </DialogFrame>
  );
}

// `files`: how many files the items stand for (the core's folder totals).
export async function moveIntoVault(items: DriveItem[], files: number, done: () => void): Promise<void> {
  // No vault yet: its page; locked: the password first, then the move.
  const state = await call<VaultState>("vault_state").catch(() => null);
  if (state && !state.configured) {
    notify(translate("Crie o cofre primeiro."));
    window.location.hash = "#/cofre";
    return;
  }
  if (state && !state.unlocked && !(await promptVaultPassword())) return;
  const toast = notifyUntilDone(countText("Levando", files, "para o cofre"));
  try {
    await call("vault_move_in", { ids: items.map((i) => i.id) });
    closeToast(toast);
    notify(translate("Pronto: os itens agora estão protegidos no cofre"));
  } catch (e) {
    closeToast(toast);
    notify(errorText(e));
  } finally {
    done();
  }
}

export async function moveOutOfVault(items: DriveItem[], files: number, done: () => void): Promise<void> {
  const toast = notifyUntilDone(countText("Tirando", files, "do cofre"));
  try {
    await call("vault_move_out", { ids: items.map((i) => i.id), targetId: "root" });
    closeToast(toast);
    notify(translate("Pronto: os itens saíram do cofre"));
  } catch (e) {
    closeToast(toast);
    notify(errorText(e));
  } finally {
    done();
  }
}

export function deleteFromVault(items: DriveItem[], done: () => void): void {
  openDialog((close) => (
    <DialogFrame
      title={translate("Excluir do cofre?")}
      onClose={close}
      danger
      buttons={
        <button
          className="danger"
          onClick={() => {
            close();
            void call("vault_delete", { ids: items.map((i) => i.id) })
              .then(() => notify(translate("Excluído do cofre")))
              .catch((e) => notify(errorText(e)))
              .finally(done);
          }}
        >
          {translate("Excluir para sempre")}
        </button>
      }
    >
      <p>
        {items.length === 1
          ? `"${items[0].name}" ${translate("será excluído")}`
          : `${items.length} ${translate("itens")} ${translate("serão excluídos")}`}{" "}
        {translate("para sempre. Itens do cofre não vão para a lixeira.")}
      </p>
    </DialogFrame>
  ));
}
