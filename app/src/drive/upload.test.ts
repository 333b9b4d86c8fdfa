import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { onToast } from "../shell/services";
import type { DriveItem } from "./model";
import { uploadAll } from "./upload";

afterEach(() => setFetch((i, init) => fetch(i, init)));

const item = (id: string, name: string, kind: "file" | "folder" = "file", parentId = "root"): DriveItem => ({
  id, kind, name, parentId, created: 0, modified: 0, starred: false, trashedAt: 0, size: 0, mime: "", totalParts: 1, hasThumb: false,
});

// Stands in for the core: unique names are worked out against `taken`
// (folded by lower case here) the way the core does.
function fakeCore(taken: Record<string, string[]> = {}, fail?: string) {
  const log: string[] = [];
  let n = 0;
  setFetch(async (url, init) => {
    const name = url.replace("/ipc/", "");
    if (name === fail) return new Response(JSON.stringify({ error: { text: "Pasta inválida." } }), { status: 400 });
    if (name === "drive_unique_names") {
      const a = JSON.parse(String(init!.body)) as { parentId: string; names: string[] };
      log.push(`names ${a.parentId}: ${a.names.join(", ")}`);
      const used = new Set((taken[a.parentId] ?? []).map((t) => t.toLowerCase()));
      const out = a.names.map((wanted) => {
        const dot = wanted.lastIndexOf(".");
        const [base, ext] = dot > 0 ? [wanted.slice(0, dot), wanted.slice(dot)] : [wanted, ""];
        let candidate = wanted;
        for (let k = 1; used.has(candidate.toLowerCase()); k++) candidate = `${base} (${k})${ext}`;
        used.add(candidate.toLowerCase());
        return candidate;
      });
      return new Response(JSON.stringify(out));
    }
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
    const log = fakeCore({ root: ["Fotos", "a.txt"] });
    await uploadAll(
      null,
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
      "names root: Fotos, a.txt, a.txt",
      "put root/a (1).txt",
      "put root/a (2).txt",
      "mkdir root/Fotos (1) → new1",
      "names new1: Praia, 1.jpg",
      "put new1/1.jpg",
      "mkdir new1/Praia → new2",
      "names new2: 2.jpg, 3.jpg",
      "put new2/2.jpg",
      "put new2/3.jpg",
    ]);
  });

  it("keeps a file from taking the name of a subfolder made in the same folder", async () => {
    const log = fakeCore();
    await uploadAll(
      null,
      [
        { file: f("praia"), path: "Fotos/praia" },
        { file: f("2.jpg"), path: "Fotos/Praia/2.jpg" },
      ],
      "root",
    );
    expect(log.filter((l) => l.startsWith("put"))).toEqual(["put new1/praia (1)", "put new2/2.jpg"]);
  });

  it("stops with a clear text when a folder cannot be created", async () => {
    const log = fakeCore({}, "drive_create_folder");
    const toasts: string[] = [];
    const off = onToast((t) => t && toasts.push(t.text));
    await uploadAll(null, [{ file: f("1.jpg"), path: "X/1.jpg" }], "root");
    off();
    expect(log.filter((l) => !l.startsWith("names"))).toEqual([]);
    expect(toasts).toEqual(["Erro ao criar pastas: Pasta inválida."]);
  });
});
