// What the user can do to drive items: menus and the operations behind
// them. The core plans every action (names, warnings, refusals, undo) and
// carries it out; the page confirms what the core asks it to and reports
// every outcome on the toast line.
import { call, onEvent } from "../bridge/client";
import { formatDate, formatSize } from "../i18n/format";
import { translate, tx } from "../i18n/i18n";
import { DialogFrame, promptName } from "../shell/dialogs";
import { closeToast, notify, notifyUntilDone, openDialog } from "../shell/services";
import { actions, itemsById, ops, type ItemRow, type Row } from "./client";
import { displayName, effectiveRole, fileKind, type DriveItem } from "./model";
import { copyItems, moveItems } from "./picker";
import { confirmPlan, failed, guarded, newFolder, perform, report, say, undoLastAction, warnFirst } from "./outcome";
import { customiseFolder } from "./customise";
import { deleteFromVault, moveIntoVault, moveOutOfVault } from "../vault/vault";
import { openNote } from "../notes/NoteEditor";
import { openSongEditor } from "../music/SongEditor";

// The outcome helpers are part of what this module offers.
export { confirmPlan, failed, newFolder, perform, report, say, undoLastAction, warnFirst };

// The items actions take are the core's rows: they carry what the menus
// need to know beyond the record (vault membership, folder totals, offline
// marks). A bare record counts as outside the vault.
export type Item = DriveItem & Partial<Pick<Row, "inVault" | "totalSize" | "fileCount" | "pinned">>;

export interface ActionContext {
  inTrash: boolean;
  folderView: boolean;
  wide: boolean;
  folder: string;
  open: (item: DriveItem) => void;
  showLocation: (item: DriveItem) => void;
  showDetails: () => void;
  clearSelection: () => void;
}

export interface MenuEntry {
  label: string;
  hint?: string;
  danger?: boolean;
  run: () => void;
}

export async function rename(item: DriveItem): Promise<void> {
  try {
    if (!(await warnFirst("rename", [item.id]))) return;
  } catch (e) {
    failed(e);
    return;
  }
  promptName({
    title: translate("Renomear"),
    initial: item.name,
    button: translate("OK"),
    selectBase: item.kind === "file",
    run: async (name) => {
      // A taken name comes back as the core's refusal and stays in the dialog.
      report(await actions.apply({ action: "rename", ids: [item.id], name }));
    },
  });
}

const ids = (items: DriveItem[]) => items.map((i) => i.id);

export function toggleStar(items: DriveItem[]): Promise<void> {
  return perform({ action: "star", ids: ids(items) }).then(() => undefined);
}

export function trash(items: DriveItem[], clearSelection: () => void): Promise<void> {
  return perform({ action: "trash", ids: ids(items) }, clearSelection).then(() => undefined);
}

export function restore(items: DriveItem[], clearSelection: () => void): Promise<void> {
  return perform({ action: "restore", ids: ids(items) }, clearSelection).then(() => undefined);
}

export function deleteForever(items: DriveItem[], clearSelection: () => void): Promise<void> {
  return perform({ action: "delete", ids: ids(items) }, clearSelection).then(() => undefined);
}

// Every trashed item whose folder is not itself in the trash goes.
export function emptyTrash(): Promise<void> {
  return perform({ action: "empty_trash" }).then(() => undefined);
}

export function duplicate(items: DriveItem[]): Promise<void> {
  return perform({ action: "duplicate", ids: ids(items) }).then(() => undefined);
}

// Items dragged onto a folder of the listing.
export function dragMove(items: string[], target: string, clearSelection: () => void): Promise<void> {
  return perform({ action: "drag_move", ids: items, targetId: target }, clearSelection).then(() => undefined);
}

function pathOf(item: ItemRow): string {
  return [translate("Meu Drive"), ...item.path.map((p) => displayName(p))].join(" › ");
}

// A folder's size is what the core totalled for it.
export function sizeText(item: Item): string {
  if (item.kind === "folder") {
    const count = item.fileCount ?? 0;
    if (count === 0) return translate("Pasta vazia");
    return `${formatSize(item.totalSize ?? 0)} ${translate("em")} ${count} ${translate(count === 1 ? "arquivo" : "arquivos")}`;
  }
  const parts = item.totalParts > 1 ? translate(" · guardado em {0} partes", item.totalParts) : "";
  return formatSize(item.size) + parts;
}

// The rows of "Propriedades". "Tipo" is the stored media type; a folder
// has none and shows "—".
export function propertyRows(item: ItemRow): [string, string][] {
  const created = formatDate(item.created, true) + (item.origin ? translate(", pelo {0}", item.origin) : "");
  return [
    [translate("Tamanho"), sizeText(item)],
    [translate("Local"), pathOf(item)],
    [translate("Tipo"), (item.kind !== "folder" && item.mime) || "—"],
    [translate("Modificado"), formatDate(item.modified, true)],
    [translate("Criado"), created],
  ];
}

// Asks the core for the item as it is now (its place and totals), then shows it.
export async function properties(item: DriveItem): Promise<void> {
  let row: ItemRow | undefined;
  try {
    row = (await itemsById([item.id])).items[0];
  } catch (e) {
    failed(e);
    return;
  }
  if (!row) return;
  const rows = propertyRows(row);
  // A song's properties hold its editor.
  if (row.kind === "file" && row.fileKind === "audio" && !row.enc && !row.inVault) {
    openSongEditor(row.id, displayName(row), rows);
    return;
  }
  openDialog((close) => (
    <DialogFrame
      title={displayName(row!)}
      onClose={close}
      buttons={
        <button className="btn primary" onClick={close}>
          {translate("Fechar")}
        </button>
      }
    >
      <dl className="props">
        {rows.map(([k, v]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </DialogFrame>
  ));
}

// Downloads run as jobs of the core's transfer queue; the panel shows them
// and says where each one was saved. An archive takes a while to begin, so
// its name and size are told at once.
export function download(items: DriveItem[]): Promise<void> {
  return guarded(async () => {
    if (items.length === 1 && items[0].kind === "file") {
      await ops.download(items[0].id);
      return;
    }
    const zip = await ops.downloadZip(items.map((i) => i.id));
    // Shown until the archive is saved (whose toast replaces it) or fails.
    const toast = notifyUntilDone(translate("Preparando “{0}” ({1} arquivos)", zip.name, zip.files));
    const off = onEvent("transfers", (payload) => {
      const outcome = archiveOutcome(payload, zip.id);
      if (outcome === "running") return;
      off();
      if (outcome === "ended") closeToast(toast);
    });
  });
}

// What a published task list says of the archive task `id`: still running,
// saved (its own toast follows), or ended without a file (failed, cancelled
// or gone).
export function archiveOutcome(tasks: unknown, id: string): "running" | "saved" | "ended" {
  const task = (Array.isArray(tasks) ? tasks : []).find((t: { id?: unknown }) => t?.id === id) as { status?: string } | undefined;
  if (!task || task.status === "error" || task.status === "canceled") return "ended";
  return task.status === "done" ? "saved" : "running";
}

// Files open through the core: it fetches them (or finds its saved copy)
// and hands them to the system.
// Opens a file with another program of the computer: the copy kept from an
// earlier open when the host still has it whole, else a download into that
// same place that opens when done.
// Vault files never go to another program: that would leave a decrypted
// copy on the device outside the user's own "Baixar".
export function openFile(item: DriveItem): Promise<void> {
  if (item.enc) {
    notify(translate("Para abrir este tipo de arquivo em outro app, use “Baixar” (a cópia baixada fica fora do cofre)."));
    return Promise.resolve();
  }
  return guarded(async () => {
    const cached = await call<string | null>("find_cached", { key: item.id, name: item.name, size: item.size }).catch(
      () => null,
    );
    if (typeof cached === "string" && cached) await call("open_path", { path: cached });
    else await ops.download(item.id, true);
  });
}

// How many files the items stand for: a folder for the files below it.
export function filesIn(items: Item[]): number {
  let n = 0;
  for (const i of items) n += i.kind === "file" ? 1 : (i.fileCount ?? 0);
  return n;
}

// The offline line of an item menu: "Remover do offline" when every
// selected item is marked, else "Disponibilizar offline"; none when a vault
// item is selected, as vault contents are never kept in the clear on the
// device.
export function offlineChoice(items: Item[]): { label: string; on: boolean } | null {
  if (items.length === 0 || items.some((i) => i.enc || i.inVault)) return null;
  return items.every((i) => i.pinned) ? { label: "Remover do offline", on: false } : { label: "Disponibilizar offline", on: true };
}

export function setOffline(items: DriveItem[], on: boolean): Promise<void> {
  return guarded(async () => {
    await ops.setOffline(
      items.map((i) => i.id),
      on,
    );
  });
}

const PREVIEWABLE = new Set(["image", "video", "audio", "pdf", "text", "code"]);

export function menuFor(ctx: ActionContext, items: Item[]): MenuEntry[] {
  const one = items.length === 1 ? items[0] : null;
  const clear = ctx.clearSelection;
  if (ctx.inTrash) {
    return [
      { label: translate("Restaurar"), run: () => void restore(items, clear) },
      { label: translate("Excluir permanentemente"), danger: true, run: () => void deleteForever(items, clear) },
    ];
  }
  if (one && one.special === "vault") return [{ label: translate("Abrir"), run: () => ctx.open(one) }];
  if (items.length > 0 && items.every((i) => i.inVault)) return vaultMenu(ctx, items);
  const entries: MenuEntry[] = [];
  if (one) {
    const preview = one.kind === "file" && PREVIEWABLE.has(fileKind(one));
    entries.push({ label: translate(preview ? "Visualizar" : "Abrir"), run: () => ctx.open(one) });
  }
  const allFiles = items.every((i) => i.kind === "file");
  entries.push({
    label: one && one.kind === "file" ? translate("Baixar") : translate("Baixar como .zip"),
    run: () => void download(items),
  });
  if (one) entries.push({ label: translate("Renomear"), hint: "F2", run: () => void rename(one) });
  if (allFiles) entries.push({ label: translate("Duplicar"), run: () => void duplicate(items) });
  if (one) {
    const audio = one.kind === "file" && fileKind(one) === "audio";
    entries.push({ label: translate(audio ? "Propriedades e informações da música" : "Propriedades"), run: () => void properties(one) });
  }
  entries.push({ label: translate("Mover para…"), run: () => void moveItems(items, clear) });
  if (!items.some((i) => effectiveRole(i))) entries.push({ label: translate("Copiar para…"), run: () => void copyItems(items) });
  const allStarred = items.every((i) => i.starred);
  entries.push({ label: translate(allStarred ? "Remover estrela" : "Adicionar estrela"), run: () => void toggleStar(items) });
  if (one && one.kind === "folder") entries.push({ label: translate("Personalizar"), run: () => customiseFolder(one) });
  if (one && !ctx.folderView) entries.push({ label: translate("Mostrar local"), run: () => ctx.showLocation(one) });
  if (ctx.wide) entries.push({ label: translate("Detalhes"), run: ctx.showDetails });
  const offline = offlineChoice(items);
  if (offline) entries.push({ label: translate(offline.label), run: () => void setOffline(items, offline.on) });
  if (!items.some((i) => effectiveRole(i) || i.inVault))
    entries.push({ label: translate("Mover para o cofre"), run: () => void moveIntoVault(items, filesIn(items), clear) });
  entries.push({ label: translate("Mover para a lixeira"), hint: "Del", danger: true, run: () => void trash(items, clear) });
  return entries;
}

// Items inside the vault: no trash, no copies, no offline copies; they leave
// only through "Tirar do cofre".
function vaultMenu(ctx: ActionContext, items: Item[]): MenuEntry[] {
  const one = items.length === 1 ? items[0] : null;
  const clear = ctx.clearSelection;
  const entries: MenuEntry[] = [];
  if (one) entries.push({ label: translate("Abrir"), run: () => ctx.open(one) });
  if (one) entries.push({ label: translate("Renomear"), hint: "F2", run: () => void rename(one) });
  entries.push({ label: translate("Tirar do cofre"), run: () => void moveOutOfVault(items, filesIn(items), clear) });
  entries.push({ label: translate("Excluir do cofre"), hint: "Del", danger: true, run: () => deleteFromVault(items, clear) });
  return entries;
}

// A new note or text file is a one-byte file (a line feed) with a name
// unique in its folder; the name itself stays in Portuguese in every language.
// Made at once (not through the transfer queue) and opened in the editor.
export async function newTextFile(folder: string, note: boolean): Promise<void> {
  try {
    const [name] = await actions.uniqueNames(folder, [note ? "Nota sem título.md" : "Texto sem título.txt"]);
    openNote(await call<DriveItem>("note_create", { parentId: folder, name }));
  } catch (e) {
    notify(translate("Não foi possível criar a nota: {0}", (e as Error).message));
  }
}

export function newItemMenu(ctx: { folder: string; upload: () => void; uploadFolder?: () => void }): MenuEntry[] {
  return [
    { label: translate("Nova pasta"), run: () => newFolder(ctx.folder) },
    { label: translate("Nova nota"), run: () => void newTextFile(ctx.folder, true) },
    { label: translate("Novo arquivo de texto (.txt)"), run: () => void newTextFile(ctx.folder, false) },
    { label: translate("Enviar arquivo"), run: ctx.upload },
    ...(ctx.uploadFolder ? [{ label: translate("Enviar pasta"), run: ctx.uploadFolder }] : []),
  ];
}

// Labels kept in data, translated where shown.
export const ROLE_NOTES: Record<string, string> = {
  "backup-root": tx("Usada pelo Backup do celular. As fotos e vídeos do celular chegam aqui sozinhos."),
  "backup-bucket": tx("Pasta do Backup do celular (uma pasta da galeria)."),
  "pc-root": tx("Guarda as pastas do computador sincronizadas pelo Pelagon para Windows."),
  "pc-folder": tx("Sincronizada com uma pasta do computador. Alterações no PC chegam aqui sozinhas."),
};

export function roleNote(item: DriveItem): string | null {
  const role = effectiveRole(item);
  return role && ROLE_NOTES[role] ? translate(ROLE_NOTES[role]) : null;
}
