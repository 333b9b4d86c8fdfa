import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { onDialog, onToast, type Toast } from "../shell/services";
import { filesIn, perform, propertyRows, restore, toggleStar, trash, undoLastAction } from "./actions";
import type { Applied, ItemRow, Plan } from "./client";
import { formatSize } from "../i18n/format";
import type { DriveItem } from "./model";

const item = (id: string, p: Partial<DriveItem> = {}): DriveItem => ({
  id, kind: "file", name: `${id}.txt`, parentId: "root", created: 0, modified: 0, starred: false, trashedAt: 0, size: 1, mime: "", totalParts: 1, hasThumb: false, ...p,
});

afterEach(() => setFetch((i, init) => fetch(i, init)));

const emptyPlan: Plan = { changes: [], undo: [] };

// Stands in for the core: every call is logged; `answers` gives the answer
// of a command (a function of its arguments), or an error text to fail with.
function fakeCore(answers: Record<string, unknown | ((args: Record<string, unknown>) => unknown)>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  setFetch(async (url, init) => {
    const name = url.replace("/ipc/", "");
    const args = JSON.parse(String(init!.body ?? "{}"));
    calls.push({ name, args });
    const answer = answers[name];
    if (typeof answer === "string") return new Response(JSON.stringify({ error: { text: "Falha inesperada: {0}", args: [answer] } }), { status: 500 });
    const value = typeof answer === "function" ? answer(args) : answer;
    return new Response(JSON.stringify(value ?? null));
  });
  return calls;
}

function lastToast() {
  let toast: Toast | null = null;
  const off = onToast((t) => (toast = t));
  return { get: () => toast, off };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("actions through the core's plans", () => {
  it("trashes without asking when the plan asks nothing, and Desfazer sends back the core's undo data", async () => {
    const undo = [
      { id: "a", trashedAt: 0 },
      { id: "b", trashedAt: 0 },
    ];
    const applied: Applied = { done: true, undo, created: [], toast: { text: "{0} itens foram para a lixeira", args: ["2"], action: "Desfazer" } };
    const calls = fakeCore({ drive_plan: emptyPlan, drive_apply: applied, drive_undo: null });
    const toast = lastToast();
    let dialogs = 0;
    const offDialog = onDialog((d) => d && dialogs++);
    let cleared = 0;
    await trash([item("a"), item("b")], () => cleared++);
    offDialog();
    expect(dialogs).toBe(0);
    expect(cleared).toBe(1);
    expect(calls.map((c) => c.name)).toEqual(["drive_plan", "drive_apply"]);
    expect(calls[1].args).toEqual({ action: "trash", ids: ["a", "b"] });
    expect(toast.get()!.text).toBe("2 itens foram para a lixeira");
    expect(toast.get()!.action!.label).toBe("Desfazer");
    toast.get()!.action!.run();
    await tick();
    expect(calls[2]).toEqual({ name: "drive_undo", args: { undo } });
    toast.off();
  });

  it("asks first when the plan carries a confirmation, and runs nothing before the answer", async () => {
    const calls = fakeCore({
      drive_plan: { ...emptyPlan, confirm: { title: "Pasta automática", body: [{ text: "x", args: [] }], button: "Mover para a lixeira", danger: true } },
    });
    let opened = 0;
    const offDialog = onDialog((d) => d && opened++);
    void trash([item("a")], () => undefined);
    await tick();
    offDialog();
    expect(opened).toBe(1);
    expect(calls.map((c) => c.name)).toEqual(["drive_plan"]);
  });

  it("a failure shows the core's text and keeps the selection", async () => {
    fakeCore({ drive_plan: emptyPlan, drive_apply: "disco" });
    const toast = lastToast();
    let cleared = 0;
    await trash([item("a")], () => cleared++);
    expect(toast.get()!.text).toBe("Não foi possível concluir: Falha inesperada: disco");
    expect(toast.get()!.action).toBeUndefined();
    expect(cleared).toBe(0);
    toast.off();
  });

  it.each([
    ["a refusal with a text is shown", { text: "Não é possível mover uma pasta para dentro dela mesma.", args: [] }, "Não é possível mover uma pasta para dentro dela mesma."],
    ["nothing to do says nothing", { text: "", args: [] }, null],
  ])("%s", async (_, refused, shown) => {
    const calls = fakeCore({ drive_plan: { ...emptyPlan, refused } });
    const toast = lastToast();
    await perform({ action: "drag_move", ids: ["a"], targetId: "b" });
    expect(calls.map((c) => c.name)).toEqual(["drive_plan"]);
    expect(toast.get()?.text ?? null).toBe(shown);
    toast.off();
  });

  it("fills names into texts, the top level and automatic folders in the interface language, and undo shows its own toast", async () => {
    const applied: Applied = {
      done: true,
      undo: [{ id: "a", parentId: "x" }],
      created: [],
      toast: { text: "“{0}” foi movido para “{1}”", args: ["a.txt", "Meu Drive"], action: "Desfazer" },
      undoneToast: { text: "Movimento desfeito", args: [] },
    };
    fakeCore({ drive_plan: emptyPlan, drive_apply: applied, drive_undo: null });
    const toast = lastToast();
    await perform({ action: "move", ids: ["a"], targetId: "root" });
    expect(toast.get()!.text).toBe("“a.txt” foi movido para “Meu Drive”");
    toast.get()!.action!.run();
    await tick();
    await tick();
    expect(toast.get()!.text).toBe("Movimento desfeito");
    toast.off();
  });

  it("restore and star send the selection as the request, without a Desfazer when the core gives no undo", async () => {
    const calls = fakeCore({
      drive_plan: emptyPlan,
      drive_apply: (args: Record<string, unknown>) => ({ done: true, undo: [], created: [], toast: { text: args.action === "star" ? "Estrela adicionada" : "\"{0}\" foi restaurado", args: ["gone.txt"] } }),
    });
    const toast = lastToast();
    await restore([item("gone", { trashedAt: 5 })], () => undefined);
    expect(calls[1].args).toEqual({ action: "restore", ids: ["gone"] });
    expect(toast.get()!.text).toBe('"gone.txt" foi restaurado');
    await toggleStar([item("x", { starred: true }), item("y")]);
    expect(calls[3].args).toEqual({ action: "star", ids: ["x", "y"] });
    expect(toast.get()!.text).toBe("Estrela adicionada");
    expect(toast.get()!.action).toBeUndefined();
    toast.off();
  });
});

describe("properties", () => {
  // Rows as the core answers drive_items: totals for folders, the path above.
  const row = (i: DriveItem, more: Partial<ItemRow> = {}): ItemRow => ({ ...i, fileKind: "other", path: [], ...more });
  const folder = row(item("pasta", { kind: "folder", name: "Pasta", mime: "" }), { totalSize: 3 * 1024 * 1024, fileCount: 2 });
  const pdf = row(item("doc", { name: "doc.pdf", mime: "application/pdf", parentId: "pasta", size: 2048 }), {
    path: [{ id: "pasta", name: "Pasta" }],
  });
  const bare = row(item("bin", { name: "dados", mime: "" }));
  const empty = row(item("vazia", { kind: "folder", name: "Vazia" }), { totalSize: 0, fileCount: 0 });
  const field = (i: ItemRow, name: string) => Object.fromEntries(propertyRows(i))[name];

  it("shows the stored media type, and \"—\" where there is none (folders)", () => {
    expect(field(folder, "Tipo")).toBe("—");
    expect(field(pdf, "Tipo")).toBe("application/pdf");
    expect(field(bare, "Tipo")).toBe("—");
  });

  it("shows the core's folder totals and the place from the top level down", () => {
    expect(field(folder, "Tamanho")).toBe(`${formatSize(3 * 1024 * 1024)} em 2 arquivos`);
    expect(field(empty, "Tamanho")).toBe("Pasta vazia");
    expect(field(pdf, "Local")).toBe("Meu Drive › Pasta");
    expect(field(bare, "Local")).toBe("Meu Drive");
    // A selection's files: a folder stands for the files below it.
    expect(filesIn([folder, pdf, empty])).toBe(3);
  });
});

describe("Ctrl+Z", () => {
  it("undoes the last undoable action once, whether from the key or the toast", async () => {
    const applied = (id: string): Applied => ({
      done: true, undo: [{ id, trashedAt: 0 }], created: [], toast: { text: "\"{0}\" foi para a lixeira", args: [id], action: "Desfazer" },
    });
    let next = "a";
    const calls = fakeCore({ drive_plan: emptyPlan, drive_apply: () => applied(next), drive_undo: null });
    const toast = lastToast();
    await trash([item("a")], () => undefined);
    next = "b";
    await trash([item("b")], () => undefined);
    expect(undoLastAction()).toBe(true);
    await tick();
    expect(calls.filter((c) => c.name === "drive_undo").map((c) => c.args)).toEqual([{ undo: [{ id: "b", trashedAt: 0 }] }]);
    // Only the last action offered its undo to the key; done now, nothing is left.
    expect(undoLastAction()).toBe(false);
    next = "c";
    await trash([item("c")], () => undefined);
    toast.get()!.action!.run();  // undone from the toast: the key has nothing left to undo
    await tick();
    expect(undoLastAction()).toBe(false);
    expect(calls.filter((c) => c.name === "drive_undo")).toHaveLength(2);
    toast.off();
  });
});
