import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { offlineChoice, setOffline } from "./actions";
import { offlineStatusLine, type OfflineState } from "./offline";
import type { DriveItem } from "./model";

// Rows as the core lists them: the vault and its content carry "inVault".
type Listed = DriveItem & { pinned?: boolean; inVault?: boolean };
const item = (id: string, p: Partial<Listed> = {}): Listed => ({
  id, kind: "file", name: `${id}.txt`, parentId: "root", created: 0, modified: 0, starred: false, trashedAt: 0, size: 1, mime: "", totalParts: 1, hasThumb: false, ...p,
});

afterEach(() => setFetch((i, init) => fetch(i, init)));

describe("the offline line of an item menu", () => {
  const vault = item("vault", { kind: "folder", special: "vault", name: "Cofre", size: 0, totalParts: 0, inVault: true });
  const inVault = item("secret-folder", { kind: "folder", parentId: "vault", size: 0, totalParts: 0, inVault: true });
  const sealed = item("sealed", { parentId: "secret-folder", enc: true, inVault: true });

  const cases: { name: string; items: Listed[]; want: { label: string; on: boolean } | null }[] = [
    { name: "one unmarked file", items: [item("a")], want: { label: "Disponibilizar offline", on: true } },
    { name: "a marked folder", items: [item("f", { kind: "folder", pinned: true })], want: { label: "Remover do offline", on: false } },
    { name: "all marked", items: [item("a", { pinned: true }), item("b", { pinned: true })], want: { label: "Remover do offline", on: false } },
    { name: "some marked", items: [item("a", { pinned: true }), item("b")], want: { label: "Disponibilizar offline", on: true } },
    { name: "an encrypted file", items: [item("a"), sealed], want: null },
    { name: "a folder inside the vault", items: [inVault], want: null },
    { name: "the vault itself", items: [vault], want: null },
    { name: "nothing selected", items: [], want: null },
  ];
  for (const c of cases) it(c.name, () => expect(offlineChoice(c.items)).toEqual(c.want));

  it("sends the ids and the choice to the core", async () => {
    const calls: { name: string; args: unknown }[] = [];
    setFetch(async (url, init) => {
      calls.push({ name: url.replace("/ipc/", ""), args: JSON.parse(String(init!.body ?? "{}")) });
      return new Response("null");
    });
    await setOffline([item("a"), item("b")], true);
    expect(calls).toEqual([{ name: "offline_set", args: { ids: ["a", "b"], on: true } }]);
  });
});

describe("the offline view's status line", () => {
  const state = (p: Partial<OfflineState>): OfflineState => ({ running: false, done: 0, total: 0, bytes: 0, current: "", error: "", ...p });
  it.each([
    ["nothing held", null, "Nada guardado ainda neste aparelho."],
    ["nothing held after a run", state({ held: {} }), "Nada guardado ainda neste aparelho."],
    ["one file", state({ held: { a: 2048 } }), "1 arquivo guardado neste aparelho · 2,0 KB"],
    ["files held", state({ held: { a: 1_048_576, b: 1_048_576 } }), "2 arquivos guardados neste aparelho · 2,0 MB"],
    ["a run", state({ running: true, done: 1, total: 3, current: "foto.jpg", held: { a: 1 } }), "Baixando para usar offline… 1 de 3 · foto.jpg"],
  ] as const)("%s", (_, s, line) => expect(offlineStatusLine(s)).toBe(line));
});
