// "Propriedades e informações da música": the file's properties and the
// song editor. Corrections go to the music document (every device shows
// them); MP3 files can also be rewritten with them by the core, as a job of
// the transfer queue.
import { useEffect, useMemo, useState } from "react";
import { translate } from "../i18n/i18n";
import { DialogFrame } from "../shell/dialogs";
import { notify, openDialog } from "../shell/services";
import { music, onMusicChanged, songLength, type Song } from "./client";
import { FOLDER_FIELDS, offersMp3Write, planEdit, prefill, type Field, type Values } from "./editor";

const LABELS: Record<Field, string> = {
  ti: "Título",
  ar: "Artista",
  al: "Álbum",
  aa: "Artista do álbum",
  tr: "Faixa",
  d: "Disco",
  y: "Ano",
  g: "Gênero",
};
const WIDE: Field[] = ["ti", "ar", "al", "aa"];
const NARROW: Field[] = ["tr", "d", "y", "g"];

// Opens the dialog for the audio file `id`; `rows` are the file's
// properties (size, location, type, dates) as the Drive shows them.
export function openSongEditor(id: string, title: string, rows: [string, string][]): void {
  openDialog((close) => <SongEditor id={id} title={title} rows={rows} close={close} />);
}

function SongEditor(props: { id: string; title: string; rows: [string, string][]; close: () => void }) {
  const [songs, setSongs] = useState<Song[] | null>(null);
  const [failed, setFailed] = useState("");
  useEffect(() => {
    let live = true;
    const load = () =>
      void music.library().then(
        (lib) => live && setSongs(lib.songs),
        (e: Error) => live && setFailed(e.message),
      );
    load();
    const off = onMusicChanged(load);
    return () => {
      live = false;
      off();
    };
  }, []);
  const song = songs?.find((s) => s.id === props.id) ?? null;
  const folderSongs = useMemo(() => (song && songs ? songs.filter((s) => s.folder === song.folder) : []), [songs, song]);
  // Without scanned tags a scan starts now; its result fills the fields
  // unless the user has typed.
  useEffect(() => {
    if (song && !song.known) void music.scan().catch(() => undefined);
  }, [song?.id, song?.known]);

  return (
    <DialogFrame
      title={translate("Propriedades e informações da música")}
      onClose={props.close}
      buttons={song ? null : <button className="btn primary" onClick={props.close}>{translate("Fechar")}</button>}
    >
      <div className="song-editor-name">{props.title}</div>
      <dl className="props">
        {props.rows.map(([k, v]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
        {song && song.duration > 0 ? (
          <div>
            <dt>{translate("Duração")}</dt>
            <dd>{songLength(song.duration)}</dd>
          </div>
        ) : null}
      </dl>
      {failed ? <p className="error-line">{failed}</p> : null}
      {song ? <EditorForm key={song.id} song={song} folderSongs={folderSongs} close={props.close} /> : null}
    </DialogFrame>
  );
}

function EditorForm(props: { song: Song; folderSongs: Song[]; close: () => void }) {
  const { song, folderSongs } = props;
  const [initial, setInitial] = useState<Values>(() => prefill(song));
  const [typed, setTyped] = useState<Values>(() => prefill(song));
  const [touched, setTouched] = useState(false);
  const [wholeFolder, setWholeFolder] = useState<Set<Field>>(new Set());
  const [writeFile, setWriteFile] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Tags that arrive from a scan replace the prefill until the user types.
  useEffect(() => {
    if (touched) return;
    setInitial(prefill(song));
    setTyped(prefill(song));
  }, [song, touched]);

  const plan = planEdit(song, folderSongs, initial, typed, wholeFolder);
  const mp3 = offersMp3Write(song, folderSongs, wholeFolder);
  const many = folderSongs.length > 1;

  const field = (f: Field) => {
    const box = many && FOLDER_FIELDS.includes(f);
    const wide = WIDE.includes(f);
    const number = f === "tr" || f === "d" || f === "y";
    return (
      <div key={f} className={"song-field" + (wide ? " wide" : "")}>
        <label>
          <span>{translate(LABELS[f])}</span>
          <input
            type="text"
            inputMode={number ? "numeric" : undefined}
            value={typed[f]}
            onChange={(e) => {
              setTouched(true);
              setTyped({ ...typed, [f]: e.target.value });
            }}
          />
        </label>
        {box ? (
          <label className="song-field-folder">
            <input
              type="checkbox"
              checked={wholeFolder.has(f)}
              onChange={(e) => {
                const next = new Set(wholeFolder);
                if (e.target.checked) next.add(f);
                else next.delete(f);
                setWholeFolder(next);
              }}
            />
            {wide ? translate("Aplicar às {0} músicas desta pasta", folderSongs.length) : translate("Toda a pasta")}
          </label>
        ) : null}
      </div>
    );
  };

  const save = async () => {
    setBusy(true);
    setError("");
    try {
      const write = mp3 && writeFile;
      for (const edit of plan.edits) await music.edit(edit.ids, edit.fields, write);
      notify(plan.songs === 1 ? translate("Informações da música salvas") : translate("Informações de {0} músicas salvas", plan.songs));
      props.close();
    } catch (e) {
      setError((e as Error).message);
      setBusy(false);
    }
  };

  return (
    <div className="song-editor">
      <h3>{translate("Informações da música")}</h3>
      <div className="song-fields">
        {WIDE.map(field)}
        {NARROW.map(field)}
      </div>
      {mp3 ? (
        <label className="song-write">
          <input type="checkbox" checked={writeFile} onChange={(e) => setWriteFile(e.target.checked)} />
          <span>
            {translate("Gravar também dentro do arquivo MP3")}
            <small>{translate("Assim outros players também mostram as informações novas. O arquivo é enviado de novo para o Telegram.")}</small>
          </span>
        </label>
      ) : (
        <p className="song-note">
          {translate("As mudanças valem no Pelagon, em todos os seus aparelhos. Este formato não é regravado; o arquivo original continua igual.")}
        </p>
      )}
      {error ? <p className="error-line">{error}</p> : null}
      <div className="dialog-buttons">
        <button className="btn" onClick={props.close}>
          {translate("Cancelar")}
        </button>
        <button className="btn primary" disabled={busy || plan.edits.length === 0} onClick={() => void save()}>
          {translate("Salvar")}
        </button>
      </div>
    </div>
  );
}
