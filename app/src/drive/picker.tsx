// The folder picker used by "Mover para…" and "Copiar para…", and the move
// and copy operations behind it. The core lists the folders the picker may
// offer (inside the vault only its own tree) and says when "Mover" cannot
// confirm; the page browses and shows.
import { useEffect, useState } from "react";
import { onEvent } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { DialogFrame } from "../shell/dialogs";
import { openDialog } from "../shell/services";
import { failed, newFolder, report, say, warnFirst } from "./outcome";
import { actions, type FolderPage } from "./client";
import { Icon, ItemIcon } from "./icons";
import { displayName, type DriveItem } from "./model";

function folderName(page: FolderPage): string {
  const { folder } = page;
  return folder.top ? translate(folder.name) : displayName(folder);
}

export interface PickerAnswer {
  asked: string; // the folder the answer was asked for
  page: FolderPage;
}

// What the picker shows while browsing `at`: whether the answer held is the
// one for `at` (only then may "Mover" confirm), and the folder to browse
// instead when the core moved the browse to the picker's top (a folder that
// went away, or one outside the picker's tree). An answer still arriving
// for the folder just left is neither.
export function pickerState(answer: PickerAnswer | null, at: string): { current: boolean; redirect: string | null } {
  if (!answer || answer.asked !== at) return { current: false, redirect: null };
  if (answer.page.folder.id !== at) return { current: false, redirect: answer.page.folder.id };
  return { current: true, redirect: null };
}

function FolderPicker(props: {
  title: string;
  button: string;
  start: string;
  ids: string[];
  purpose: "move" | "copy";
  onPick: (folder: string) => Promise<void>;
  // Opens the picker again at a folder (after "Nova pasta", whose name
  // dialog takes the dialog slot).
  reopen: (at: string) => void;
  close: () => void;
}) {
  const [at, setAt] = useState(props.start);
  // The answer with the folder it was asked for, so an answer still
  // arriving for the folder just left is not taken for the new one.
  const [answer, setAnswer] = useState<PickerAnswer | null>(null);
  const page = answer?.page ?? null;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Asked again whenever the drive's list changes (a folder made here, or
  // a change from another device), so the listing never goes stale.
  const [seq, setSeq] = useState(0);
  useEffect(() => onEvent("drive-items", () => setSeq((n) => n + 1)), []);
  useEffect(() => {
    let live = true;
    actions.folders(at, props.ids, props.purpose).then(
      (p) => live && setAnswer({ asked: at, page: p }),
      (e: Error) => live && setError(e.message),
    );
    return () => {
      live = false;
    };
  }, [at, seq, props.ids, props.purpose]);

  // The core may have moved the browse to the picker's top (a folder that
  // went away, or one outside the picker's tree).
  const state = pickerState(answer, at);
  const here = at;
  const blocked = !state.current || page!.blocked !== null;
  const pick = async () => {
    setBusy(true);
    setError(null);
    try {
      await props.onPick(here);
      props.close();
    } catch (e) {
      setError((e as Error).message);
      setBusy(false);
    }
  };
  useEffect(() => {
    if (state.redirect !== null) setAt(state.redirect);
  }, [state.redirect]);

  return (
    <DialogFrame
      title={props.title}
      onClose={props.close}
      buttons={
        <>
          <button
            className="btn"
            onClick={() => {
              // Whether a folder was made or not, the picker comes back.
              const back = () => setTimeout(() => props.reopen(here), 0);
              newFolder(here, back, back);
            }}
          >
            {translate("Nova pasta")}
          </button>
          <span className="spacer" />
          <button className="btn" onClick={props.close}>
            {translate("Cancelar")}
          </button>
          <button className="btn primary" disabled={busy || blocked} onClick={() => void pick()}>
            {props.button}
          </button>
        </>
      }
    >
      <div className="picker-head">
        {page && page.folder.parentId !== null && (
          <button className="icon-btn small" title={translate("Voltar")} aria-label={translate("Voltar")} onClick={() => setAt(page.folder.parentId!)}>
            <Icon name="up" />
          </button>
        )}
        <b>{page ? folderName(page) : ""}</b>
      </div>
      <div className="picker-list" role="listbox">
        {page && page.rows.length === 0 && <p className="muted">{translate("Nenhuma subpasta")}</p>}
        {page?.rows.map((f) => (
          <button key={f.id} role="option" className="picker-row" onClick={() => setAt(f.id)}>
            <ItemIcon item={f} />
            <span className="item-name">{displayName(f)}</span>
          </button>
        ))}
      </div>
      {page?.blocked?.text && <p className="error-line">{say(page.blocked)}</p>}
      {error && <p className="error-line">{error}</p>}
    </DialogFrame>
  );
}

function describe(items: DriveItem[]): string {
  return items.length === 1 ? `"${displayName(items[0])}"` : `${items.length} ${translate("itens")}`;
}

export async function moveItems(items: DriveItem[], clearSelection: () => void): Promise<void> {
  if (items.length === 0) return;
  const ids = items.map((i) => i.id);
  try {
    if (!(await warnFirst("move", ids))) return;
  } catch (e) {
    failed(e);
    return;
  }
  const open = (start: string) =>
    openDialog((close) => (
    <FolderPicker
      title={translate("Mover {0}", describe(items))}
      button={translate("Mover")}
      start={start}
      ids={ids}
      purpose="move"
      reopen={open}
      close={close}
      onPick={async (target) => {
        const done = await actions.apply({ action: "move", ids, targetId: target });
        if (!done.done) return;
        clearSelection();
        report(done);
      }}
    />
  ));
  open(items[0].parentId);
}

export async function copyItems(items: DriveItem[]): Promise<void> {
  if (items.length === 0) return;
  const ids = items.map((i) => i.id);
  const open = (start: string) =>
    openDialog((close) => (
    <FolderPicker
      title={translate("Copiar {0}", describe(items))}
      button={translate("Copiar aqui")}
      start={start}
      ids={ids}
      purpose="copy"
      reopen={open}
      close={close}
      onPick={async (target) => {
        report(await actions.apply({ action: "copy", ids, targetId: target }));
      }}
    />
  ));
  open(items[0].parentId);
}

// Any drive folder, chosen from the top level down (a new folder may be made
// on the way); `onPick` failing keeps the picker open with its text.
// `onClosed` runs once the picker has closed, after a pick or a cancel (a
// dialog that opened the picker can come back then).
export function chooseFolder(options: {
  title: string;
  button: string;
  onPick: (folder: string) => Promise<void>;
  onClosed?: () => void;
}): void {
  const open = (start: string) =>
    openDialog((close) => (
      <FolderPicker
        title={options.title}
        button={options.button}
        start={start}
        ids={[]}
        purpose="copy"
        reopen={open}
        close={() => {
          close();
          options.onClosed?.();
        }}
        onPick={options.onPick}
      />
    ));
  open("root");
}
