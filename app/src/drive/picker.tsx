// The folder picker used by "Mover para…" and "Copiar para…", and the move
// and copy operations behind it.
import { useMemo, useState } from "react";
import { translate } from "../i18n/i18n";
import { DialogFrame, promptName } from "../shell/dialogs";
import { notify, openDialog } from "../shell/services";
import { warnAutomatic } from "./actions";
import { ops } from "./client";
import { Icon, ItemIcon } from "./icons";
import { displayName, foldText, type DriveItem } from "./model";
import { takenNames, uniqueName } from "./names";
import { orderItems, type DriveIndex } from "./views";

// Whether `folder` is one of `moving` or lies below one of them.
export function insideMoved(index: DriveIndex, folder: string, moving: ReadonlySet<string>): boolean {
  if (folder === "root") return false;
  if (moving.has(folder)) return true;
  const f = index.byId.get(folder);
  return !!f && index.ancestors(f).some((a) => moving.has(a.id));
}

function targetName(index: DriveIndex, folder: string): string {
  const f = index.byId.get(folder);
  return folder === "root" || !f ? translate("Meu Drive") : displayName(f);
}

function FolderPicker(props: {
  index: DriveIndex;
  title: string;
  button: string;
  start: string;
  moving: ReadonlySet<string>;
  forMove: boolean;
  items: DriveItem[];
  onPick: (folder: string) => Promise<void>;
  reopen: (at: string) => void;
  close: () => void;
}) {
  const { index } = props;
  const [at, setAt] = useState(props.start);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const here = index.byId.get(at);
  const subfolders = useMemo(
    () =>
      orderItems(
        index,
        (index.children.get(at) ?? []).filter((c) => c.kind === "folder" && !c.trashedAt && !props.moving.has(c.id) && c.special !== "vault"),
        { key: "name", dir: 1 },
      ),
    [index, at, props.moving],
  );
  const intoItself = props.forMove && insideMoved(index, at, props.moving);
  const alreadyThere = props.forMove && props.items.every((i) => i.parentId === at);
  const pick = async () => {
    setBusy(true);
    setError(null);
    try {
      await props.onPick(at);
      props.close();
    } catch (e) {
      setError((e as Error).message);
      setBusy(false);
    }
  };
  return (
    <DialogFrame
      title={props.title}
      onClose={props.close}
      buttons={
        <>
          <button
            className="btn"
            onClick={() =>
              promptName({
                title: translate("Nova pasta"),
                initial: translate("Pasta sem título"),
                button: translate("Criar"),
                run: async (name) => {
                  await ops.createFolder(uniqueName(name, takenNames(index, at)), at);
                  setTimeout(() => props.reopen(at), 0);
                },
              })
            }
          >
            {translate("Nova pasta")}
          </button>
          <span className="spacer" />
          <button className="btn" onClick={props.close}>
            {translate("Cancelar")}
          </button>
          <button className="btn primary" disabled={busy || intoItself || alreadyThere} onClick={() => void pick()}>
            {props.button}
          </button>
        </>
      }
    >
      <div className="picker-head">
        {at !== "root" && (
          <button className="icon-btn small" title={translate("Voltar")} aria-label={translate("Voltar")} onClick={() => setAt(here?.parentId ?? "root")}>
            <Icon name="up" />
          </button>
        )}
        <b>{targetName(index, at)}</b>
      </div>
      <div className="picker-list" role="listbox">
        {subfolders.length === 0 && <p className="muted">{translate("Nenhuma subpasta")}</p>}
        {subfolders.map((f) => (
          <button key={f.id} role="option" className="picker-row" onClick={() => setAt(f.id)}>
            <ItemIcon item={f} />
            <span className="item-name">{displayName(f)}</span>
          </button>
        ))}
      </div>
      {intoItself && <p className="error-line">{translate("Não é possível mover uma pasta para dentro dela mesma.")}</p>}
      {error && <p className="error-line">{error}</p>}
    </DialogFrame>
  );
}

function describe(items: DriveItem[]): string {
  return items.length === 1 ? `"${displayName(items[0])}"` : `${items.length} ${translate("itens")}`;
}

export async function moveItems(index: DriveIndex, items: DriveItem[], clearSelection: () => void): Promise<void> {
  if ((await warnAutomatic(index, items, "move")) === "cancelled") return;
  const moving = new Set(items.map((i) => i.id));
  const open = (start: string) =>
    openDialog((close) => (
      <FolderPicker
        index={index}
        title={translate("Mover {0}", describe(items))}
        button={translate("Mover")}
        start={start}
        moving={moving}
        forMove
        items={items}
        reopen={open}
        close={close}
        onPick={async (target) => {
          const before = items.map((i) => ({ id: i.id, name: i.name, parentId: i.parentId }));
          const taken = takenNames(index, target);
          for (const item of items) {
            if (item.parentId === target) continue;
            const name = uniqueName(item.name, taken);
            taken.add(foldText(name));
            await ops.update(item.id, name === item.name ? { parentId: target } : { parentId: target, name });
          }
          clearSelection();
          const where = targetName(index, target);
          const text = items.length === 1 ? translate("“{0}” foi movido para “{1}”", displayName(items[0]), where) : translate("{0} itens movidos para “{1}”", items.length, where);
          notify(text, {
            label: translate("Desfazer"),
            run: () =>
              void (async () => {
                try {
                  for (const b of before) await ops.update(b.id, { parentId: b.parentId, name: b.name });
                  notify(translate("Movimento desfeito"));
                } catch (e) {
                  notify(translate("Não foi possível concluir: {0}", (e as Error).message));
                }
              })(),
          });
        }}
      />
    ));
  open(items[0].parentId);
}

async function copyInto(index: DriveIndex, item: DriveItem, target: string, taken: Set<string>): Promise<void> {
  const name = uniqueName(item.name, taken);
  taken.add(foldText(name));
  if (item.kind === "file") {
    await ops.duplicate(item.id, name, target);
    return;
  }
  const folder = await ops.createFolder(name, target);
  if (item.color) await ops.update(folder.id, { color: item.color }).catch(() => undefined);
  const inner = new Set<string>();
  for (const child of index.children.get(item.id) ?? []) {
    if (!child.trashedAt) await copyInto(index, child, folder.id, inner);
  }
}

export function copyItems(index: DriveIndex, items: DriveItem[]): void {
  const open = (start: string) =>
    openDialog((close) => (
      <FolderPicker
        index={index}
        title={translate("Copiar {0}", describe(items))}
        button={translate("Copiar aqui")}
        start={start}
        moving={new Set()}
        forMove={false}
        items={items}
        reopen={open}
        close={close}
        onPick={async (target) => {
          const taken = takenNames(index, target);
          for (const item of items) await copyInto(index, item, target, taken);
          const where = targetName(index, target);
          notify(items.length === 1 ? translate("Cópia criada em \"{0}\"", where) : translate("{0} itens copiados para \"{1}\"", items.length, where));
        }}
      />
    ));
  open(items[0].parentId);
}
