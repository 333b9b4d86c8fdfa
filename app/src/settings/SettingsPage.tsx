// The settings page: one card per group, each row a label, its explanation
// and a control. Changes are merged into the settings record at once.
import { useEffect, useState, type ReactNode } from "react";
import { call } from "../bridge/client";
import { formatCount, formatDate, formatSize } from "../i18n/format";
import { LANGUAGES, language, translate, tx, type Language } from "../i18n/i18n";
import { confirmAction } from "../shell/dialogs";
import type { Location } from "../shell/routes";
import { notify, openDialog } from "../shell/services";
import { sitePages } from "../shell/site";
import { PinDialog } from "../pin/PinDialog";
import { changeVaultPassword, useVaultState } from "../vault/vault";
import { clearPin, pinState } from "../pin/pin";
import { accountLine, type AccountDetails } from "./account";
import { DeleteAccountDialog } from "./DeleteAccount";
import { setPref, settings, type Settings } from "./settings";
import { useSettings } from "./useSettings";
import { devicePlace } from "./device_place";

export const SHORTCUTS = tx("/ pesquisar · Del lixeira · F2 renomear · Ctrl+A selecionar tudo · Enter abrir · ← → passar fotos");

export async function setLanguage(code: Language): Promise<void> {
  await setPref("lang", code);
  window.location.reload();
}

export function Row(props: { label: string; text?: ReactNode; children?: ReactNode; id?: string }) {
  return (
    <div className="setting-row">
      <div className="setting-label">
        <label htmlFor={props.id}>{props.label}</label>
        {props.text && <p className="muted">{props.text}</p>}
      </div>
      <div className="setting-control">{props.children}</div>
    </div>
  );
}

export function Card(props: { title: string; text?: string; children: ReactNode }) {
  return (
    <section className="card-box">
      <h2>{props.title}</h2>
      {props.text && <p className="muted">{props.text}</p>}
      {props.children}
    </section>
  );
}

function Select<T extends string | number>(props: { id: string; value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <select
      id={props.id}
      value={String(props.value)}
      onChange={(e) => {
        const hit = props.options.find(([v]) => String(v) === e.target.value);
        if (hit) props.onChange(hit[0]);
      }}
    >
      {props.options.map(([v, label]) => (
        <option key={String(v)} value={String(v)}>
          {label}
        </option>
      ))}
    </select>
  );
}

export function Switch(props: { id: string; checked: boolean; label: string; onChange: (v: boolean) => void }) {
  return (
    <label className="switch">
      <input id={props.id} type="checkbox" role="switch" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} aria-label={props.label} />
      <span className="switch-track" />
    </label>
  );
}

function platformName(): string {
  const ua = navigator.userAgent;
  if (/Windows/i.test(ua)) return "Windows";
  if (/Android/i.test(ua)) return "Android";
  if (/iPhone|iPad/i.test(ua)) return "iOS";
  if (/Mac OS/i.test(ua)) return "macOS";
  return "Linux";
}

// What the core keeps on this device, from `storage_stats`; each row clears
// its part through `storage_clear` after asking.
interface StorageStats {
  thumbs?: { count: number; bytes: number };
  offline?: { files: number; bytes: number; pinned: number };
  opened?: { files: number; bytes: number };
  hostCache?: { bytes: number };
  total?: number;
}

function StorageRows() {
  const [stats, setStats] = useState<StorageStats | null>(null);
  const load = () =>
    void call<StorageStats>("storage_stats").then(
      (s) => setStats(s ?? {}),
      () => setStats(null),
    );
  useEffect(load, []);
  if (!stats) return null;
  const clear = async (what: string, title: string, text: string | undefined, done: string) => {
    const ok = await confirmAction({ title, text: text ?? "", button: translate("Limpar"), danger: true });
    if (!ok) return;
    try {
      await call("storage_clear", { what });
      notify(done);
      load();
    } catch (e) {
      notify(translate("Não foi possível concluir: {0}", (e as Error).message));
    }
  };
  const off = stats.offline;
  return (
    <>
      {stats.thumbs && (
        <Row label={translate("Miniaturas")} text={translate("{0} miniaturas · {1}", formatCount(stats.thumbs.count), formatSize(stats.thumbs.bytes))}>
          <button className="btn" onClick={() => void clear("thumbs", translate("Limpar miniaturas?"), translate("As miniaturas são baixadas de novo conforme você navega."), translate("Miniaturas limpas"))}>
            {translate("Limpar")}
          </button>
        </Row>
      )}
      {off && (
        <Row
          label={translate("Arquivos offline")}
          text={
            off.files || off.pinned
              ? `${formatCount(off.files)} ${translate(off.files === 1 ? "arquivo" : "arquivos")} · ${formatSize(off.bytes)} · ${formatCount(off.pinned)} ${translate(off.pinned === 1 ? "item marcado" : "itens marcados")}`
              : translate("Nenhum (no menu ⋮ de um arquivo, pasta, música, álbum ou playlist: “Disponibilizar offline”)")
          }
        >
          {(off.files > 0 || off.pinned > 0) && (
            <button className="btn" onClick={() => void clear("offline", translate("Limpar os arquivos offline?"), undefined, translate("Arquivos offline limpos deste aparelho"))}>
              {translate("Limpar")}
            </button>
          )}
        </Row>
      )}
      {stats.opened && (
        <Row label={translate("Fotos, vídeos e músicas já abertos")} text={translate("Limpeza automática · {0} arquivos · {1}", formatCount(stats.opened.files), formatSize(stats.opened.bytes))}>
          <button className="btn" onClick={() => void clear("opened", translate("Limpar arquivos guardados?"), translate("Na próxima vez que abrir, eles são baixados de novo do Telegram."), translate("Arquivos guardados limpos"))}>
            {translate("Limpar")}
          </button>
        </Row>
      )}
      {stats.hostCache && (
        <Row label={translate("Documentos abertos com outros programas")} text={formatSize(stats.hostCache.bytes)}>
          <button className="btn" onClick={() => void clear("hostCache", translate("Limpar documentos guardados?"), translate("Na próxima vez que abrir, eles são baixados de novo."), translate("Documentos guardados limpos"))}>
            {translate("Limpar")}
          </button>
        </Row>
      )}
      {stats.total !== undefined && (
        <p className="muted storage-total">
          {translate("Total usado pelo Pelagon neste")} {translate("computador")}: {formatSize(stats.total)}
        </p>
      )}
    </>
  );
}

// The device's PIN: the switch sets it (through "Definir PIN") or, after
// asking, removes it; while on, the delay before asking again and the change.
function PinRows(props: { lockAfterMin: number; onDelay: (minutes: number) => void }) {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const load = () => void pinState().then((s) => setEnabled(s.enabled), () => setEnabled(null));
  useEffect(load, []);
  if (enabled === null) return null;
  const choose = () => openDialog((close) => <PinDialog close={close} onSet={load} />);
  const turn = async (on: boolean) => {
    if (on) {
      choose();
      return;
    }
    const ok = await confirmAction({
      title: translate("Desligar o PIN?"),
      text: translate("O Pelagon vai abrir sem pedir o PIN neste aparelho."),
      button: translate("Desligar"),
    });
    if (!ok) return;
    try {
      await clearPin();
      notify(translate("PIN desligado"));
    } catch (e) {
      notify(translate("Não foi possível concluir: {0}", (e as Error).message));
    }
    load();
  };
  return (
    <>
      <Row id="set-pin" label={translate("Bloquear o app com PIN")} text={translate("Pede um PIN de 4 a 8 números para abrir o Pelagon neste aparelho.")}>
        <Switch id="set-pin" checked={enabled} label={translate("Bloquear o app com PIN")} onChange={(on) => void turn(on)} />
      </Row>
      {enabled && (
        <>
          <Row id="set-lock-after" label={translate("Pedir o PIN de novo")}>
            <Select
              id="set-lock-after"
              value={props.lockAfterMin}
              options={[
                [0, translate("Sempre")],
                [1, translate("Após 1 minuto")],
                [5, translate("Após 5 minutos")],
                [15, translate("Após 15 minutos")],
                [60, translate("Após 1 hora")],
              ]}
              onChange={props.onDelay}
            />
          </Row>
          <Row label={translate("Trocar o PIN")}>
            <button className="btn" onClick={choose}>
              {translate("Trocar o PIN")}
            </button>
          </Row>
        </>
      )}
    </>
  );
}

// The vault's password, shown once a vault exists on the account: it is the
// same on every device, and changing it re-encrypts no file.
function VaultPasswordRow() {
  const vault = useVaultState();
  if (!vault?.configured) return null;
  return (
    <Row label={translate("Senha do cofre")} text={translate("Vale para todos os aparelhos. Trocar a senha não mexe nos arquivos.")}>
      <button className="btn" onClick={changeVaultPassword}>
        {translate("Trocar senha")}
      </button>
    </Row>
  );
}

// The account's connected devices (`auth_sessions`); others can be signed
// out after asking.
interface Session {
  hash: string;
  current: boolean;
  device: string;
  system: string;
  lastActive: number;
  place: string;
}

function Sessions() {
  const [list, setList] = useState<Session[] | null>(null);
  const load = () =>
    void call<Session[]>("auth_sessions").then(
      (l) => setList(Array.isArray(l) ? l : []),
      () => setList(null),
    );
  useEffect(load, []);
  if (!list) return null;
  const end = async (s: Session) => {
    const ok = await confirmAction({
      title: translate("Desconectar aparelho?"),
      text: translate("\"{0}\" vai sair da sua conta e precisará entrar de novo com o código do Telegram.", s.device),
      button: translate("Desconectar"),
      danger: true,
    });
    if (!ok) return;
    try {
      await call("auth_end_session", { hash: s.hash });
      notify(translate("Aparelho desconectado"));
      load();
    } catch (e) {
      notify(translate("Não foi possível concluir: {0}", (e as Error).message));
    }
  };
  return (
    <>
      <Row label={translate("Aparelhos conectados")} />
      {list.map((s) => (
        <Row
          key={s.hash}
          label={s.current ? `${s.device} · ${translate("este aparelho")}` : s.device}
          text={[s.system, devicePlace(s.place), s.current ? translate("agora") : translate("ativo {0}", formatDate(s.lastActive))]
            .filter(Boolean)
            .join(" · ")}
        >
          {!s.current && (
            <button className="btn" onClick={() => void end(s)}>
              {translate("Desconectar")}
            </button>
          )}
        </Row>
      ))}
    </>
  );
}

export function SettingsPage(props: {
  itemCount: number; // items in the drive's list (the core's summary)
  version: string;
  demo: boolean;
  accountName: string;
  onSignOut: () => void;
  navigate: (l: Location) => void;
}) {
  const s = useSettings();
  const [reloading, setReloading] = useState(false);
  const [checking, setChecking] = useState(false);
  const [account, setAccount] = useState<AccountDetails | null>(null);
  useEffect(() => {
    if (props.demo) return;
    let live = true;
    call<AccountDetails>("auth_state")
      .then((a) => live && setAccount(a))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [props.demo]);
  const set = (patch: Partial<Settings>) => void settings.set(patch);

  const reload = async () => {
    setReloading(true);
    try {
      await call("drive_reload");
      notify(translate("Lista atualizada com o Telegram"));
    } catch (e) {
      notify("Erro: " + (e as Error).message);
    } finally {
      setReloading(false);
    }
  };

  const checkUpdate = async () => {
    setChecking(true);
    try {
      const offer = await call<unknown>("update_check", { manual: true });
      if (!offer) notify(translate("Você já está na versão mais nova"));
    } catch (e) {
      notify("Erro: " + (e as Error).message);
    } finally {
      setChecking(false);
    }
  };

  const signOut = async () => {
    const ok = await confirmAction({
      title: translate("Sair desta conta?"),
      text: translate("Os arquivos continuam guardados no Telegram."),
      button: translate("Sair desta conta"),
      danger: true,
    });
    if (ok) props.onSignOut();
  };

  return (
    <div className="settings-page">
      <h1 className="view-title">{translate("Configurações")}</h1>

      <Card title={translate("Aparência")}>
        <Row id="set-lang" label={translate("Idioma · Language · Idioma")} text={translate("O app recarrega para trocar o idioma.")}>
          <Select id="set-lang" value={language()} options={LANGUAGES.map((l) => [l.code, l.label])} onChange={(code) => void setLanguage(code)} />
        </Row>
        <Row id="set-theme" label={translate("Tema")} text={translate("Automático segue o tema do aparelho.")}>
          <Select
            id="set-theme"
            value={s.theme}
            options={[
              ["auto", translate("Automático")],
              ["light", translate("Claro")],
              ["dark", translate("Escuro")],
            ]}
            onChange={(theme) => set({ theme })}
          />
        </Row>
        <Row id="set-layout" label={translate("Visualização dos arquivos")} text={translate("Como as pastas abrem por padrão.")}>
          <Select
            id="set-layout"
            value={s.layout}
            options={[
              ["auto", translate("Automática")],
              ["grid", translate("Grade")],
              ["list", translate("Lista")],
            ]}
            onChange={(layout) => set({ layout })}
          />
        </Row>
      </Card>

      <Card title={translate("Módulos")}>
        <Row
          id="set-music"
          label={translate("Pelagon Music")}
          text={translate("Mostra o botão Música ao lado de Drive e Fotos. Desligado, suas músicas continuam no Drive e tocam normalmente ao abrir.")}
        >
          <Switch id="set-music" checked={s.musicModule} label={translate("Mostrar o módulo Música")} onChange={(musicModule) => set({ musicModule })} />
        </Row>
      </Card>

      <Card title={translate("Arquivos e lixeira")}>
        <Row id="set-trash" label={translate("Esvaziar a lixeira automaticamente")} text={translate("Itens na lixeira são apagados do Telegram depois deste tempo.")}>
          <Select
            id="set-trash"
            value={s.trashDays}
            options={[
              [7, translate("Após 7 dias")],
              [15, translate("Após 15 dias")],
              [30, translate("Após 30 dias")],
              [60, translate("Após 60 dias")],
              [90, translate("Após 90 dias")],
              [0, translate("Nunca")],
            ]}
            onChange={(trashDays) => set({ trashDays })}
          />
        </Row>
        <Row id="set-confirm" label={translate("Confirmar antes de mandar para a lixeira")} text={translate("Pergunta antes de apagar qualquer arquivo ou pasta.")}>
          <Switch id="set-confirm" checked={s.confirmTrash} label={translate("Confirmar antes de mandar para a lixeira")} onChange={(confirmTrash) => set({ confirmTrash })} />
        </Row>
        <Row
          id="set-special"
          label={translate("Mostrar pastas automáticas no Meu Drive")}
          text={translate("\"Backup do celular\" e \"Pastas do computador\". Escondidas, continuam acessíveis pelo menu.")}
        >
          <Switch id="set-special" checked={s.showSpecialInRoot} label={translate("Mostrar pastas automáticas no Meu Drive")} onChange={(showSpecialInRoot) => set({ showSpecialInRoot })} />
        </Row>
        <Row id="set-parallel" label={translate("Envios ao mesmo tempo")} text={translate("Mais envios juntos podem ser mais rápidos, mas o Telegram às vezes pede pausas.")}>
          <Select id="set-parallel" value={s.parallelUploads} options={[1, 2, 3, 4].map((n) => [n, String(n)] as [number, string])} onChange={(parallelUploads) => set({ parallelUploads })} />
        </Row>
        <Row label={translate("Pastas do computador")}>
          <button className="btn" onClick={() => props.navigate({ section: "pc", folder: "root", query: "" })}>
            {translate("Abrir")}
          </button>
        </Row>
      </Card>

      <Card title={translate("Armazenamento neste aparelho")} text={translate("O Pelagon guarda algumas coisas no aparelho para abrir mais rápido. Limpar não apaga nada do Telegram.")}>
        <Row label={translate("Lista de arquivos e pastas")} text={translate("{0} itens guardados para abrir na hora", formatCount(props.itemCount))}>
          <button className="btn" disabled={reloading} onClick={() => void reload()}>
            {translate("Recarregar do Telegram")}
          </button>
        </Row>
        <StorageRows />
        <Row id="set-cache" label={translate("Espaço máximo para arquivos guardados")} text={translate("Quando passar disso, os mais antigos saem sozinhos.")}>
          <Select
            id="set-cache"
            value={s.cacheMB}
            options={[
              [256, "256 MB"],
              [512, "512 MB"],
              [1024, "1 GB"],
              [2048, "2 GB"],
              [5120, "5 GB"],
              [10240, "10 GB"],
            ]}
            onChange={(cacheMB) => set({ cacheMB })}
          />
        </Row>
      </Card>

      <Card title={translate("Segurança")}>
        <PinRows lockAfterMin={s.lockAfterMin} onDelay={(lockAfterMin) => set({ lockAfterMin })} />
        <VaultPasswordRow />
        <Sessions />
      </Card>

      <Card title={translate("Conta")}>
        <Row label={props.accountName} text={props.demo ? "+1 555 0100" : accountLine(account)} />
        {account?.apiId !== undefined && (
          <Row label={translate("Chave da API do Telegram")} text={translate("api_id {0} · guardada só neste aparelho", String(account.apiId))} />
        )}
        <Row label={translate("Onde ficam os arquivos")} text={translate("No canal privado \"Vantor Drive\" da sua conta do Telegram. Não apague nem saia desse canal.")} />
        <Row label={translate("Sair desta conta")} text={translate("Os arquivos continuam no Telegram. Para usar de novo, é só entrar.")}>
          <button className="btn danger" onClick={() => void signOut()}>
            {translate("Sair desta conta")}
          </button>
        </Row>
        <Row label={translate("Excluir conta do Pelagon")} text={translate("Apaga de vez todos os seus arquivos e dados do Pelagon. Não pode ser desfeito.")}>
          <button className="btn danger" onClick={() => openDialog((close) => <DeleteAccountDialog close={close} onDeleted={props.onSignOut} />)}>
            {translate("Excluir conta do Pelagon")}
          </button>
        </Row>
      </Card>

      <Card title={translate("Sobre")}>
        <Row label="Pelagon" text={translate("Versão {0} · {1}", props.version, platformName())}>
          <button className="btn" disabled={checking} onClick={() => void checkUpdate()}>
            {checking ? translate("Procurando…") : translate("Procurar atualização")}
          </button>
        </Row>
        <Row label={translate("Política de Privacidade")}>
          <a className="btn" href={sitePages.privacy} target="_blank" rel="noreferrer">
            {translate("Abrir")}
          </a>
        </Row>
        <Row label={translate("Termos de Uso")}>
          <a className="btn" href={sitePages.terms} target="_blank" rel="noreferrer">
            {translate("Abrir")}
          </a>
        </Row>
        <Row label={translate("Baixar as versões para Android e Windows")} text={translate("Sempre a versão mais nova, na página do Pelagon.")}>
          <a className="btn" href={sitePages.downloads} target="_blank" rel="noreferrer">
            {translate("Abrir")}
          </a>
        </Row>
        <Row label={translate("Atalhos de teclado")} text={translate(SHORTCUTS)} />
      </Card>
    </div>
  );
}
