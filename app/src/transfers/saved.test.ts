import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { selectLanguage } from "../i18n/i18n";
import { onToast, type Toast } from "../shell/services";
import type { TransferTask } from "./panel";
import { announceSaved, fileName, savedFolder, watchSaved } from "./saved";

afterEach(() => {
  selectLanguage("pt");
  setFetch((i, init) => fetch(i, init));
});

const task = (p: Partial<TransferTask> & { id: string }): TransferTask => ({
  kind: "download", name: p.id, size: 10, progress: 0, status: "running", ...p,
});
const done = (id: string, p: Partial<TransferTask> = {}) =>
  task({ id, status: "done", progress: 1, savedPath: `/home/u/Downloads/Pelagon/${id}`, ...p });

// Feeds the lists in order and returns the ids announced.
function announced(lists: TransferTask[][]): string[] {
  const out: string[] = [];
  const watch = watchSaved((t) => out.push(t.id));
  lists.forEach(watch);
  return out;
}

describe("saved-download toasts", () => {
  it.each<[string, TransferTask[][], string[]]>([
    ["a download that finishes", [[], [task({ id: "a" })], [done("a")]], ["a"]],
    ["one toast however often the list repeats", [[task({ id: "a" })], [done("a")], [done("a")], [done("a")]], ["a"]],
    ["a late list replaying the run", [[task({ id: "a" })], [done("a")], [task({ id: "a" })], [done("a")]], ["a"]],
    ["a new task already done between two lists", [[], [done("z")]], ["z"]],
    ["finished before the page opened", [[done("old")], [done("old"), task({ id: "b" })]], []],
    ["uploads", [[task({ id: "u", kind: "upload" })], [done("u", { kind: "upload" })]], []],
    ["failures and cancellations", [[task({ id: "e" }), task({ id: "c" })], [task({ id: "e", status: "error", error: "x" }), task({ id: "c", status: "canceled" })]], []],
    ["done without a saved file", [[task({ id: "n" })], [done("n", { savedPath: undefined })]], []],
    ["two downloads finishing together, in list order", [[task({ id: "a" }), task({ id: "b" })], [done("a"), done("b")]], ["a", "b"]],
  ])("%s", (_, lists, want) => {
    expect(announced(lists)).toEqual(want);
  });

  it.each([
    ["/home/u/Downloads/Pelagon/Relatório (1).pdf", "Relatório (1).pdf"],
    ["C:\\Users\\u\\Downloads\\Pelagon\\a.zip", "a.zip"],
    ["a.txt", "a.txt"],
  ])("fileName(%s) = %s", (path, want) => {
    expect(fileName(path)).toBe(want);
  });

  it("names the saved file and reveals it, or shows why it cannot", async () => {
    const calls: { name: string; args: unknown }[] = [];
    let refuse = false;
    setFetch(async (url, init) => {
      calls.push({ name: url.replace("/ipc/", ""), args: JSON.parse(String(init!.body ?? "{}")) });
      if (refuse)
        return new Response(JSON.stringify({ error: { text: "Disponível apenas no programa para computador.", args: [] } }), { status: 500 });
      return new Response("null");
    });
    let toast: Toast | null = null;
    const off = onToast((t) => (toast = t));
    try {
      const path = "/home/u/Downloads/Pelagon/Relatório 1 (1).txt";
      announceSaved({ savedPath: path });
      expect(toast!.text).toBe("\"Relatório 1 (1).txt\" salvo em Downloads/Pelagon");
      expect(toast!.action!.label).toBe("Mostrar na pasta");
      toast!.action!.run();
      await new Promise((r) => setTimeout(r, 0));
      expect(calls).toEqual([{ name: "reveal_path", args: { path } }]);

      refuse = true;
      announceSaved({ savedPath: path });
      toast!.action!.run();
      await new Promise((r) => setTimeout(r, 10));
      expect(toast!.text).toBe("Não foi possível concluir: Disponível apenas no programa para computador.");

      selectLanguage("en");
      announceSaved({ savedPath: path });
      expect(toast!.text).toBe("\"Relatório 1 (1).txt\" saved to Downloads/Pelagon");
      expect(toast!.action!.label).toBe("Show in folder");
    } finally {
      off();
    }
  });
});

describe("the folder a download is said to be in", () => {
  it.each([
    ["/home/u/Downloads/Pelagon/foto.jpg", "Downloads/Pelagon"],
    ["C:\\Users\\u\\Downloads\\Pelagon\\foto.jpg", "Downloads\\Pelagon"],
    ["/home/u/Transferências/Pelagon/a b.txt", "Transferências/Pelagon"],
    ["/foto.jpg", ""],
  ])("%s", (path, folder) => expect(savedFolder(path)).toBe(folder));
});
