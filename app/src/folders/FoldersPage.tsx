// The page "Pastas do computador": the folders of this computer kept in the
// drive, their state, and adding, pausing and removing them; the program's
// own switches (start with the system, keep running in the tray) below.
import { useCallback, useEffect, useState } from "react";
import { call, onEvent, onReconnect } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { chooseFolder } from "../drive/picker";
import { confirmAction, DialogFrame } from "../shell/dialogs";
import type { Location } from "../shell/routes";
import { notify, openDialog } from "../shell/services";
import { drivePathText, pairName, progressOf, statusDetails, statusLabel, withStatuses, type FoldersList, type PairStatus, type SyncPair } from "./folders";

function failure(e: unknown): void {
  notify(translate("Não foi possível concluir: {0}", e instanceof Error ? e.message : String(e)));
}

function onWindows(): boolean {
  return /Windows/i.test(navigator.userAgent);
}

function AddDialog(props: { path: string; close: () => void; added: () => void }) {
  const name = pairName({ localPath: props.path });
  const [busy, setBusy] = useState(false);
  const add = async () => {
    setBusy(true);
    try {
      await call("folders_add", { path: props.path, parentId: null, name: null });
      props.close();
      notify(translate("\"{0}\" vai ser sincronizada", name));
      props.added();
    } catch (e) {
      setBusy(false);
      props.close();
      failure(e);
    }
  };
  const elsewhere = () => {
    props.close();
    chooseFolder({
      title: translate("Onde guardar \"{0}\"?", name),
      button: translate("Sincronizar aqui"),
      onPick: async (folder) => {
        await call("folders_add", { path: props.path, parentId: folder, name: null });
        notify(translate("\"{0}\" vai ser sincronizada", name));
        props.added();
      },
    });
  };
  return (
    <DialogFrame
      title={translate("Sincronizar \"{0}\"", name)}
      onClose={props.close}
      locked={busy}
      buttons={
        <>
          <button className="btn" disabled={busy} onClick={props.close}>
            {translate("Cancelar")}
          </button>
          <button className="btn" disabled={busy} onClick={elsewhere}>
            {translate("Escolher outro lugar")}
          </button>
          <button className="btn primary" autoFocus disabled={busy} onClick={() => void add()}>
            {translate("Sincronizar")}
          </button>
        </>
      }
    >
      <p>
        {translate("Uma cópia de")} <strong>{props.path}</strong> {translate("vai ficar em")}{" "}
        <strong>
          {translate("Meu Drive ›")} {translate("Pastas do computador")} › {name}
        </strong>
        {translate(", e tudo o que mudar nela vai ser enviado automaticamente.")}
      </p>
    </DialogFrame>
  );
}

function PairCard(props: { pair: SyncPair; reload: () => void; navigate: (l: Location) => void }) {
  const { pair } = props;
  const s: PairStatus = pair.status;
  const name = pairName(pair);
  const busy = s.phase === "scanning" || s.phase === "uploading";
  const act = (p: Promise<unknown>) => void p.then(props.reload, failure);
  const stop = async () => {
    const yes = await confirmAction({
      title: translate("Parar de sincronizar?"),
      text: (
        <>
          {translate("A pasta")} <strong>{name}</strong>{" "}
          {translate("deixa de ser enviada. Nada é apagado: os arquivos continuam no PC e no Pelagon.")}
        </>
      ),
      button: translate("Parar"),
      danger: true,
    });
    if (yes) act(call("folders_remove", { id: pair.id }));
  };
  const switchId = "mirror-" + pair.id;
  return (
    <section className="card-box sync-pair" aria-label={name}>
      <h2>{name}</h2>
      <p className="muted">{pair.localPath}</p>
      <p className="muted">→ {drivePathText(pair)}</p>
      <p className={"sync-phase phase-" + s.phase}>
        <strong>{statusLabel(s)}</strong>
      </p>
      <p className="muted">{statusDetails(s)}</p>
      {s.phase === "uploading" && <progress value={progressOf(s)} max={1} />}
      {s.message && <p className="muted sync-message">{s.message}</p>}
      <div className="setting-row">
        <div className="setting-label">
          <label htmlFor={switchId}>{translate("Apagar no Pelagon quando apagar no PC")}</label>
          <p className="muted">
            {translate("O item vai para a lixeira do Pelagon (dá para recuperar por 30 dias). Desligado, o que você apaga no PC continua guardado.")}
          </p>
        </div>
        <div className="setting-control">
          <label className="switch">
            <input
              id={switchId}
              type="checkbox"
              role="switch"
              checked={pair.mirrorDeletes}
              aria-label={translate("Apagar no Pelagon quando apagar no PC")}
              onChange={(e) => act(call("folders_update", { id: pair.id, patch: { mirrorDeletes: e.target.checked } }))}
            />
            <span className="switch-track" />
          </label>
        </div>
      </div>
      <div className="sync-buttons">
        {pair.paused ? (
          <button className="btn primary" onClick={() => act(call("folders_update", { id: pair.id, patch: { paused: false } }))}>
            {translate("Continuar")}
          </button>
        ) : (
          <button className="btn" disabled={busy} onClick={() => act(call("folders_sync_now", { id: pair.id }))}>
            {translate("Sincronizar agora")}
          </button>
        )}
        {!pair.paused && (
          <button className="btn" onClick={() => act(call("folders_update", { id: pair.id, patch: { paused: true } }))}>
            {translate("Pausar")}
          </button>
        )}
        <button className="btn" onClick={() => props.navigate({ section: "drive", folder: pair.remoteId, query: "" })}>
          {translate("Ver no Pelagon")}
        </button>
        <button className="btn" onClick={() => void call("reveal_path", { path: pair.localPath }).catch(failure)}>
          {translate("Abrir no PC")}
        </button>
        <button className="btn danger" onClick={() => void stop()}>
          {translate("Parar de sincronizar")}
        </button>
      </div>
    </section>
  );
}

function ComputerCard(props: { keepInTray: boolean; reload: () => void }) {
  const [autostart, setAutostart] = useState<boolean | null>(null);
  useEffect(() => {
    void call<boolean>("autostart_is_enabled").then(
      (on) => setAutostart(!!on),
      () => setAutostart(null),
    );
  }, []);
  const windows = onWindows();
  const setStart = async (on: boolean) => {
    try {
      await call(on ? "autostart_enable" : "autostart_disable");
      setAutostart(on);
    } catch (e) {
      notify(translate("Não foi possível alterar: {0}", e instanceof Error ? e.message : String(e)));
    }
  };
  return (
    <section className="card-box">
      <h2>{windows ? translate("No Windows") : translate("Neste computador")}</h2>
      <div className="setting-row">
        <div className="setting-label">
          <label htmlFor="set-autostart">{windows ? translate("Iniciar com o Windows") : translate("Iniciar com o computador")}</label>
          <p className="muted">{translate("Abre o Pelagon escondido na bandeja quando o computador liga, para as pastas ficarem sempre em dia.")}</p>
        </div>
        <div className="setting-control">
          <label className="switch">
            <input
              id="set-autostart"
              type="checkbox"
              role="switch"
              disabled={autostart === null}
              checked={!!autostart}
              aria-label={windows ? translate("Iniciar com o Windows") : translate("Iniciar com o computador")}
              onChange={(e) => void setStart(e.target.checked)}
            />
            <span className="switch-track" />
          </label>
        </div>
      </div>
      <div className="setting-row">
        <div className="setting-label">
          <label htmlFor="set-tray">{translate("Continuar na bandeja ao fechar")}</label>
          <p className="muted">
            {translate("Fechar a janela deixa o Pelagon funcionando perto do relógio. Para sair de vez, clique com o botão direito no ícone e escolha \"Sair do Pelagon\".")}
          </p>
        </div>
        <div className="setting-control">
          <label className="switch">
            <input
              id="set-tray"
              type="checkbox"
              role="switch"
              checked={props.keepInTray}
              aria-label={translate("Continuar na bandeja ao fechar")}
              onChange={(e) => void call("folders_keep_in_tray", { enabled: e.target.checked }).then(props.reload, failure)}
            />
            <span className="switch-track" />
          </label>
        </div>
      </div>
    </section>
  );
}

export function FoldersPage(props: { navigate: (l: Location) => void }) {
  const [list, setList] = useState<FoldersList | null>(null);
  const reload = useCallback(() => {
    void call<FoldersList>("folders_list").then(setList, () => setList(null));
  }, []);
  useEffect(() => {
    reload();
    const offState = onEvent("folders-state", (payload) => {
      const statuses = (payload as { statuses?: Record<string, PairStatus> } | null)?.statuses ?? {};
      setList((current) => {
        if (!current) return current;
        const next = withStatuses(current, statuses);
        if (next.unknown) reload();
        return next.list;
      });
    });
    const offBack = onReconnect(reload);
    return () => {
      offState();
      offBack();
    };
  }, [reload]);

  const pick = async () => {
    try {
      const path = await call<string | null>("pick_folder");
      if (!path) return;
      openDialog((close) => <AddDialog path={path} close={close} added={reload} />);
    } catch (e) {
      failure(e);
    }
  };

  return (
    <div className="settings-page folders-page">
      <h1 className="view-title">{translate("Pastas do computador")}</h1>
      <p className="muted">
        {translate("Escolha pastas do PC para manter uma cópia no Pelagon. Tudo o que você colocar ou alterar nelas sobe sozinho, enquanto o Pelagon estiver aberto (inclusive minimizado na bandeja, perto do relógio).")}
      </p>
      <p>
        <button className="btn primary" disabled={list !== null && !list.available} onClick={() => void pick()}>
          {translate("Adicionar pasta")}
        </button>
      </p>
      {list && !list.available && <p className="muted">{translate("Disponível apenas no programa para computador.")}</p>}
      {list && list.pairs.length === 0 && <p className="muted">{translate("Nenhuma pasta sincronizada ainda.")}</p>}
      {list?.pairs.map((pair) => <PairCard key={pair.id} pair={pair} reload={reload} navigate={props.navigate} />)}
      {list?.available && <ComputerCard keepInTray={list.keepInTray} reload={reload} />}
    </div>
  );
}
