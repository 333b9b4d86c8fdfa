// "Configurações das Fotos" and the folder chooser ("Pastas nas Fotos"):
// which folders feed Photos. The choice lives in the shared app data, so it
// holds on every device; the core names the chosen folders and counts what
// they hold.
import { useEffect, useState } from "react";
import { chooseFolder } from "../drive/picker";
import { formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";
import { Card, Row, Switch } from "../settings/SettingsPage";
import { DialogFrame } from "../shell/dialogs";
import { notify, openDialog } from "../shell/services";
import { onPhotosChanged, photos, type PhotoPrefs, type PhotoSources, type SourceFolder } from "./client";

function useSources(): [PhotoPrefs | null, PhotoSources | null] {
  const [state, setState] = useState<[PhotoPrefs | null, PhotoSources | null]>([null, null]);
  useEffect(() => {
    let live = true;
    const load = () =>
      void Promise.all([photos.summary(), photos.sources()]).then(([s, sources]) => live && setState([s.prefs, sources]), () => undefined);
    load();
    const off = onPhotosChanged(load);
    return () => {
      live = false;
      off();
    };
  }, []);
  return state;
}

export function folderTitle(f: SourceFolder): string {
  if (f.id === "root") return translate("Meu Drive (tudo)");
  return f.missing ? translate("Pasta apagada") : f.name;
}

export function folderWhere(f: SourceFolder): string {
  if (f.id === "root") return translate("Todas as fotos do drive");
  if (f.missing) return translate("Não existe mais");
  return `${translate("em")} ${[translate("Meu Drive"), ...f.path].join(" › ")}`;
}

async function change(changes: Partial<PhotoPrefs>): Promise<void> {
  try {
    await photos.setPrefs(changes);
  } catch (e) {
    notify(translate("Não foi possível concluir: {0}", (e as Error).message));
  }
}

function BackupSwitch(props: { prefs: PhotoPrefs; sources: PhotoSources }) {
  return (
    <Row id="photos-backup" label={translate("Backup do celular")}
      text={props.sources.backupRoot ? translate("Fotos e vídeos enviados pelo app do Android") : translate("Ainda não existe (ligue o backup no celular)")}>
      <Switch id="photos-backup" label={translate("Backup do celular")} checked={props.prefs.photoBackup}
        onChange={(on) => void change({ photoBackup: on })} />
    </Row>
  );
}

function Chooser(props: { close: () => void }) {
  const [prefs, sources] = useSources();
  const add = () =>
    chooseFolder({
      title: translate("Escolher pasta para as Fotos"),
      button: translate("Escolher esta pasta"),
      onPick: async (id) => {
        const now = (await photos.summary()).prefs.photoFolders;
        if (!now.includes(id)) await photos.setPrefs({ photoFolders: [...now, id] });
      },
      onClosed: openFolderChooser,
    });
  const remove = (id: string) => prefs && void change({ photoFolders: prefs.photoFolders.filter((f) => f !== id) });
  return (
    <DialogFrame title={translate("Pastas nas Fotos")} onClose={props.close}
      buttons={
        <>
          <button onClick={add}>{translate("Adicionar pasta")}</button>
          <button className="primary" onClick={props.close}>{translate("Pronto")}</button>
        </>
      }>
      <p className="muted">{translate("As fotos e vídeos destas pastas (e das subpastas) aparecem no app Fotos. A escolha vale para todos os seus aparelhos.")}</p>
      {prefs && sources && (
        <>
          <BackupSwitch prefs={prefs} sources={sources} />
          <ul className="photo-sources" aria-label={translate("Pastas escolhidas")}>
            {sources.folders.map((f) => (
              <li key={f.id} className="setting-row">
                <div className="setting-label">
                  <span>{folderTitle(f)}</span>
                  <p className="muted">{folderWhere(f)}</p>
                </div>
                <button onClick={() => remove(f.id)} aria-label={`${translate("Remover")} ${folderTitle(f)}`}>{translate("Remover")}</button>
              </li>
            ))}
          </ul>
        </>
      )}
    </DialogFrame>
  );
}

export function openFolderChooser(): void {
  openDialog((close) => <Chooser close={close} />);
}

// The first card of the Photos settings: what appears in Photos.
export function PhotoSettingsPage() {
  const [prefs, sources] = useSources();
  const chosen = sources?.folders.map((f) => (f.id === "root" ? translate("Meu Drive (tudo)") : f.missing ? translate("pasta apagada") : f.name)) ?? [];
  return (
    <div className="photos-view settings-page">
      <h1 className="view-title">{translate("Configurações das Fotos")}</h1>
      <Card title={translate("O que aparece nas Fotos")}>
        {prefs && sources && (
          <>
            <BackupSwitch prefs={prefs} sources={sources} />
            <Row label={translate("Pastas escolhidas")} text={chosen.length ? chosen.join(" · ") : translate("Nenhuma")}>
              <button onClick={openFolderChooser}>{translate("Gerenciar")}</button>
            </Row>
            <p className="muted photo-set-size">
              {sources.images} {translate("fotos e")} {sources.videos} {translate("vídeos ·")} {formatSize(sources.bytes)}
            </p>
          </>
        )}
      </Card>
    </div>
  );
}
