import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { onToast } from "../shell/services";
import type { DriveItem } from "./model";
import { uploadAll } from "./upload";
import { DriveIndex } from "./views";

afterEach(() => setFetch((i, init) => fetch(i, init)));

const item = (id: string, name: string, kind: "file" | "folder" = "file", parentId = "root"): DriveItem => ({
  id, kind, name, parentId, created: 0, modified: 0, starred: false, trashedAt: 0, size: 0, mime: "", totalParts: 1, hasThumb: false,
});

function fakeCore() {
  const log: string[] = [];
  let n = 0;
  setFetch(async (url, init) => {
    const name = url.replace("/ipc/", "");
    if (name === "drive_create_folder") {
      const a = JSON.parse(String(init!.body));
      const id = `new${++n}`;
      log.push(`mkdir ${a.parentId}/${a.name} → ${id}`);
      return new Response(JSON.stringify(item(id, a.name, "folder", a.parentId)));
    }
    if (name === "transfer_upload") {
      const h = init!.headers as Record<string, string>;
      log.push(`put ${h["x-parent"]}/${decodeURIComponent(h["x-name"])}`);
      return new Response("null");
    }
    return new Response(JSON.stringify({ error: { text: "Comando desconhecido: {0}", args: [name] } }), { status: 404 });
  });
  return log;
}

const f = (name: string) => new File(["x"], name);

describe("uploading files and folders", () => {
  it("creates each folder once, renames only the top one, and names files uniquely", async () => {
    const log = fakeCore();
    const index = new DriveIndex([item("d1", "Fotos", "folder"), item("f1", "a.txt")]);
    await uploadAll(
      index,
      [
        { file: f("a.txt"), path: "a.txt" },
        { file: f("a.txt"), path: "A.TXT" },
        { file: f("1.jpg"), path: "Fotos/1.jpg" },
        { file: f("2.jpg"), path: "Fotos/Praia/2.jpg" },
        { file: f("3.jpg"), path: "Fotos/Praia/3.jpg" },
      ],
      "root",
    );
    expect(log).toEqual([
      "put root/a (1).txt",
      "put root/a (2).txt",
      "mkdir root/Fotos (1) → new1",
      "put new1/1.jpg",
      "mkdir new1/Praia → new2",
      "put new2/2.jpg",
      "put new2/3.jpg",
    ]);
  });

  it("stops with a clear text when a folder cannot be created", async () => {
    const log = fakeCore();
    setFetch(async () => new Response(JSON.stringify({ error: { text: "Pasta inválida." } }), { status: 400 }));
    const toasts: string[] = [];
    const off = onToast((t) => t && toasts.push(t.text));
    await uploadAll(null, [{ file: f("1.jpg"), path: "X/1.jpg" }], "root");
    off();
    expect(log).toEqual([]);
    expect(toasts).toEqual(["Erro ao criar pastas: Pasta inválida."]);
  });
});
