import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { onDialog, onToast, type Toast } from "../shell/services";
import { settings } from "../settings/settings";
import { restore, toggleStar, trash } from "./actions";
import type { DriveItem } from "./model";
import { DriveIndex } from "./views";

const item = (id: string, p: Partial<DriveItem> = {}): DriveItem => ({
  id, kind: "file", name: `${id}.txt`, parentId: "root", created: 0, modified: 0, starred: false, trashedAt: 0, size: 1, mime: "", totalParts: 1, hasThumb: false, ...p,
});

afterEach(() => {
  settings.load(null);
  setFetch((i, init) => fetch(i, init));
});

function fakeCore(fail?: string, failId?: string) {
  const updates: { id: string; patch: Record<string, unknown> }[] = [];
  setFetch(async (url, init) => {
    const args = JSON.parse(String(init!.body));
    if (fail && url.endsWith(fail) && (!failId || args.id === failId))
      return new Response(JSON.stringify({ error: { text: "Falha inesperada: {0}", args: ["disco"] } }), { status: 500 });
    if (url.endsWith("/drive_update")) updates.push(args);
    return new Response("null");
  });
  return updates;
}

function lastToast() {
  let toast: Toast | null = null;
  const off = onToast((t) => (toast = t));
  return { get: () => toast, off };
}

describe("trash, undo, restore and star", () => {
  const index = new DriveIndex([item("a"), item("b"), item("gone", { parentId: "deleted-folder", trashedAt: 5 })]);

  it("trashes with one time for all, without asking, and undo brings back exactly those", async () => {
    settings.load('{"confirmTrash":false}');
    const updates = fakeCore();
    const toast = lastToast();
    let dialogs = 0;
    const offDialog = onDialog((d) => d && dialogs++);
    let cleared = 0;
    await trash(index, [index.byId.get("a")!, index.byId.get("b")!], () => cleared++);
    offDialog();
    expect(dialogs).toBe(0);
    expect(cleared).toBe(1);
    expect(updates.map((u) => u.id)).toEqual(["a", "b"]);
    const at = updates[0].patch.trashedAt as number;
    expect(at).toBeGreaterThan(0);
    expect(updates[1].patch.trashedAt).toBe(at);
    expect(toast.get()!.text).toBe("2 itens foram para a lixeira");
    toast.get()!.action!.run();
    await new Promise((r) => setTimeout(r, 0));
    expect(updates.slice(2)).toEqual([
      { id: "a", patch: { trashedAt: 0 } },
      { id: "b", patch: { trashedAt: 0 } },
    ]);
    toast.off();
  });

  it("asks first when the setting says so", async () => {
    settings.load('{"confirmTrash":true}');
    const updates = fakeCore();
    let opened = 0;
    const offDialog = onDialog((d) => d && opened++);
    void trash(index, [index.byId.get("a")!], () => undefined);
    await new Promise((r) => setTimeout(r, 0));
    offDialog();
    expect(opened).toBe(1);
    expect(updates).toEqual([]);
  });

  it("a failure shows the core's text and keeps the selection", async () => {
    settings.load(null);
    fakeCore("/drive_update");
    const toast = lastToast();
    let cleared = 0;
    await trash(index, [index.byId.get("a")!], () => cleared++);
    expect(toast.get()!.text).toBe("Não foi possível concluir: Falha inesperada: disco");
    expect(toast.get()!.action).toBeUndefined();
    expect(cleared).toBe(0);
    toast.off();
  });

  it("a failure part-way brings back what already went to the trash", async () => {
    settings.load(null);
    const updates = fakeCore("/drive_update", "b");
    const toast = lastToast();
    await trash(index, [index.byId.get("a")!, index.byId.get("b")!], () => undefined);
    expect(updates.map((u) => [u.id, u.patch.trashedAt === 0 ? "back" : "trashed"])).toEqual([
      ["a", "trashed"],
      ["a", "back"],
    ]);
    expect(toast.get()!.text).toBe("Não foi possível concluir: Falha inesperada: disco");
    toast.off();
  });

  it("restores into the root when the old folder is gone, and stars all unless all are starred", async () => {
    const updates = fakeCore();
    const toast = lastToast();
    await restore(index, [index.byId.get("gone")!], () => undefined);
    expect(updates).toEqual([{ id: "gone", patch: { trashedAt: 0, parentId: "root" } }]);
    expect(toast.get()!.text).toBe('"gone.txt" foi restaurado');
    await toggleStar([item("x", { starred: true }), item("y")]);
    expect(updates.slice(1).map((u) => u.patch.starred)).toEqual([true, true]);
    expect(toast.get()!.text).toBe("Estrela adicionada");
    toast.off();
  });
});
