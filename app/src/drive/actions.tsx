// What the user can do to drive items: menus and the operations behind
// them. Every change goes through the core's item operations; every outcome
// is reported on the toast line.
import { formatDate, formatSize } from "../i18n/format";
import { translate, tx } from "../i18n/i18n";
import { confirmAction, DialogFrame, promptName } from "../shell/dialogs";
import { notify, openDialog } from "../shell/services";
import { settings } from "../settings/settings";
import { ops } from "./client";
import { displayName, effectiveRole, fileKind, kindLabel, type DriveItem } from "./model";
import { copyName, takenNames, uniqueName } from "./names";
import { copyItems, moveItems } from "./picker";
import { automaticWarning, WARNING_BUTTONS, type WarnAction } from "./warnings";
import { customiseFolder } from "./customise";
import type { DriveIndex } from "./views";

export interface ActionContext {
  index: DriveIndex;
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

function failed(e: unknown): void {
  notify(translate("Não foi possível concluir: {0}", (e as Error).message));
}

async function guarded(work: () => Promise<void>): Promise<void> {
  try {
    await work();
  } catch (e) {
    failed(e);
  }
}

const quoted = (items: DriveItem[]) => items.length === 1;

// Shows the automatic-folder warning when one applies. Resolves to
// "go" (no warning), "confirmed" or "cancelled".
export async function warnAutomatic(index: DriveIndex, items: DriveItem[], action: WarnAction): Promise<"go" | "confirmed" | "cancelled"> {
  const text = automaticWarning(index, items, action);
  if (!text) return "go";
  const ok = await confirmAction({
    title: translate("Pasta automática"),
    text: translate(text),
    button: translate(WARNING_BUTTONS[action]),
    danger: action === "trash",
  });
  return ok ? "confirmed" : "cancelled";
}

export function newFolder(index: DriveIndex, parentId: string): void {
  promptName({
    title: translate("Nova pasta"),
    initial: translate("Pasta sem título"),
    button: translate("Criar"),
    run: async (name) => {
      await ops.createFolder(uniqueName(name, takenNames(index, parentId)), parentId);
    },
  });
}

export async function rename(index: DriveIndex, item: DriveItem): Promise<void> {
  if ((await warnAutomatic(index, [item], "rename")) === "cancelled") return;
  promptName({
    title: translate("Renomear"),
    initial: item.name,
    button: translate("OK"),
    selectBase: item.kind === "file",
    run: async (name) => {
      if (name === item.name) return;
      const folded = name.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
      if (takenNames(index, item.parentId, item.id).has(folded)) throw new Error(translate("Já existe um item com esse nome nesta pasta."));
      await ops.update(item.id, { name });
    },
  });
}

export function toggleStar(items: DriveItem[]): Promise<void> {
  const starred = !items.every((i) => i.starred);
  return guarded(async () => {
    for (const item of items) await ops.update(item.id, { starred });
    notify(translate(starred ? "Estrela adicionada" : "Estrela removida"));
  });
}

export async function trash(index: DriveIndex, items: DriveItem[], clearSelection: () => void): Promise<void> {
  items = items.filter((i) => i.special !== "vault");
  if (items.length === 0) return;
  const warned = await warnAutomatic(index, items, "trash");
  if (warned === "cancelled") return;
  if (warned === "go" && settings.get().confirmTrash) {
    const question = quoted(items)
      ? translate("Mandar \"{0}\" para a lixeira?", displayName(items[0]))
      : translate("Mandar {0} itens para a lixeira?", items.length);
    const ok = await confirmAction({
      title: translate("Mover para a lixeira"),
      text: question + translate(" Dá para restaurar depois."),
      button: translate("Mover para a lixeira"),
      danger: true,
    });
    if (!ok) return;
  }
  await guarded(async () => {
    const now = Date.now();
    const done: string[] = [];
    try {
      for (const item of items) {
        await ops.update(item.id, { trashedAt: now });
        done.push(item.id);
      }
    } catch (e) {
      // Leave nothing half done: what already went to the trash comes back.
      for (const id of done) await ops.update(id, { trashedAt: 0 }).catch(() => undefined);
      throw e;
    }
    clearSelection();
    const ids = items.map((i) => i.id);
    notify(
      quoted(items) ? translate("\"{0}\" foi para a lixeira", displayName(items[0])) : translate("{0} itens foram para a lixeira", items.length),
      {
        label: translate("Desfazer"),
        run: () => void guarded(async () => {
          for (const id of ids) await ops.update(id, { trashedAt: 0 });
        }),
      },
    );
  });
}

export function restore(index: DriveIndex, items: DriveItem[], clearSelection: () => void): Promise<void> {
  return guarded(async () => {
    for (const item of items) {
      const parent = index.byId.get(item.parentId);
      const home = item.parentId === "root" || (parent && index.visible(parent));
      await ops.update(item.id, home ? { trashedAt: 0 } : { trashedAt: 0, parentId: "root" });
    }
    clearSelection();
    notify(quoted(items) ? translate("\"{0}\" foi restaurado", displayName(items[0])) : translate("{0} itens restaurados", items.length));
  });
}

export async function deleteForever(items: DriveItem[], clearSelection: () => void): Promise<void> {
  const lead = quoted(items)
    ? `"${displayName(items[0])}" ${translate("será excluído")}`
    : `${items.length} ${translate("itens")} ${translate("serão excluídos")}`;
  const ok = await confirmAction({
    title: translate("Excluir permanentemente?"),
    text: `${lead} ${translate("do Telegram para sempre. Não dá para desfazer.")}`,
    button: translate("Excluir para sempre"),
    danger: true,
  });
  if (!ok) return;
  await guarded(async () => {
    await ops.deleteForever(items.map((i) => i.id));
    clearSelection();
    notify(translate("Excluído permanentemente"));
  });
}

// `tops` gives every item the trash lists (the listing holds only the rows
// it has shown), asked for once the user has confirmed.
export async function emptyTrash(tops: () => Promise<DriveItem[]>): Promise<void> {
  const ok = await confirmAction({
    title: translate("Esvaziar lixeira?"),
    text: translate("Todos os itens da lixeira serão excluídos do Telegram para sempre. Não dá para desfazer."),
    button: translate("Esvaziar lixeira"),
    danger: true,
  });
  if (!ok) return;
  await guarded(async () => {
    await ops.deleteForever((await tops()).map((i) => i.id));
    notify(translate("Lixeira esvaziada"));
  });
}

export function duplicate(index: DriveIndex, items: DriveItem[]): Promise<void> {
  return guarded(async () => {
    for (const item of items) {
      const name = uniqueName(copyName(item, translate(" - cópia")), takenNames(index, item.parentId));
      await ops.duplicate(item.id, name);
    }
    notify(translate("Cópia criada"));
  });
}

function pathOf(index: DriveIndex, item: DriveItem): string {
  return [translate("Meu Drive"), ...index.ancestors(item).map(displayName)].join(" › ");
}

export function sizeText(index: DriveIndex, item: DriveItem): string {
  if (item.kind === "folder") {
    const s = index.stats(item.id);
    if (s.count === 0) return translate("Pasta vazia");
    return `${formatSize(s.size)} ${translate("em")} ${s.count} ${translate(s.count === 1 ? "arquivo" : "arquivos")}`;
  }
  const parts = item.totalParts > 1 ? translate(" · guardado em {0} partes", item.totalParts) : "";
  return formatSize(item.size) + parts;
}

export function properties(index: DriveIndex, item: DriveItem): void {
  const created = formatDate(item.created, true) + (item.origin ? translate(", pelo {0}", item.origin) : "");
  const rows: [string, string][] = [
    [translate("Tamanho"), sizeText(index, item)],
    [translate("Local"), pathOf(index, item)],
    [translate("Tipo"), item.kind === "folder" ? kindLabel("folder") : item.mime || "—"],
    [translate("Modificado"), formatDate(item.modified, true)],
    [translate("Criado"), created],
  ];
  openDialog((close) => (
    <DialogFrame
      title={displayName(item)}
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

// Downloads run as jobs of the core's transfer queue; the panel shows them.
export function download(items: DriveItem[]): Promise<void> {
  return guarded(async () => {
    if (items.length === 1 && items[0].kind === "file") await ops.download(items[0].id);
    else await ops.downloadZip(items.map((i) => i.id));
  });
}

// Files open through the core: it fetches them (or finds its saved copy)
// and hands them to the system.
export function openFile(item: DriveItem): Promise<void> {
  return guarded(async () => {
    await ops.download(item.id, true);
  });
}

const PREVIEWABLE = new Set(["image", "video", "audio", "pdf", "text", "code"]);

export function menuFor(ctx: ActionContext, items: DriveItem[]): MenuEntry[] {
  const { index } = ctx;
  const one = items.length === 1 ? items[0] : null;
  const clear = ctx.clearSelection;
  if (ctx.inTrash) {
    return [
      { label: translate("Restaurar"), run: () => void restore(index, items, clear) },
      { label: translate("Excluir permanentemente"), danger: true, run: () => void deleteForever(items, clear) },
    ];
  }
  if (one && one.special === "vault") return [{ label: translate("Abrir"), run: () => ctx.open(one) }];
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
  if (one) entries.push({ label: translate("Renomear"), hint: "F2", run: () => void rename(index, one) });
  if (allFiles) entries.push({ label: translate("Duplicar"), run: () => void duplicate(index, items) });
  if (one) {
    const audio = one.kind === "file" && fileKind(one) === "audio";
    entries.push({ label: translate(audio ? "Propriedades e informações da música" : "Propriedades"), run: () => properties(index, one) });
  }
  entries.push({ label: translate("Mover para…"), run: () => void moveItems(index, items, clear) });
  if (!items.some((i) => effectiveRole(i))) entries.push({ label: translate("Copiar para…"), run: () => copyItems(index, items) });
  const allStarred = items.every((i) => i.starred);
  entries.push({ label: translate(allStarred ? "Remover estrela" : "Adicionar estrela"), run: () => void toggleStar(items) });
  if (one && one.kind === "folder") entries.push({ label: translate("Personalizar"), run: () => customiseFolder(one) });
  if (one && !ctx.folderView) entries.push({ label: translate("Mostrar local"), run: () => ctx.showLocation(one) });
  if (ctx.wide) entries.push({ label: translate("Detalhes"), run: ctx.showDetails });
  entries.push({ label: translate("Mover para a lixeira"), hint: "Del", danger: true, run: () => void trash(index, items, clear) });
  return entries;
}

// A new note or text file is a one-byte file (a line feed) with a unique
// name; the name itself stays in Portuguese in every language.
export function newTextFile(index: DriveIndex, folder: string, note: boolean): Promise<void> {
  const name = uniqueName(note ? "Nota sem título.md" : "Texto sem título.txt", takenNames(index, folder));
  const file = new File(["\n"], name, { type: note ? "text/markdown" : "text/plain" });
  return ops.upload(file, folder, name).then(
    () => undefined,
    (e) => notify(translate("Não foi possível criar a nota: {0}", (e as Error).message)),
  );
}

export function newItemMenu(ctx: { index: DriveIndex; folder: string; upload: () => void; uploadFolder?: () => void }): MenuEntry[] {
  return [
    { label: translate("Nova pasta"), run: () => newFolder(ctx.index, ctx.folder) },
    { label: translate("Nova nota"), run: () => void newTextFile(ctx.index, ctx.folder, true) },
    { label: translate("Novo arquivo de texto (.txt)"), run: () => void newTextFile(ctx.index, ctx.folder, false) },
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
