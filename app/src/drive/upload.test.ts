import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { onToast } from "../shell/services";
import type { DriveItem } from "./model";
import { uploadAll } from "./upload";

afterEach(() => setFetch((i, init) => fetch(i, init)));

const item = (id: string, name: string, kind: "file" | "folder" = "file", parentId = "root"): DriveItem => ({
  id, kind, name, parentId, created: 0, modified: 0, starred: false, trashedAt: 0, size: 0, mime: "", totalParts: 1, hasThumb: false,
});

interface Spool {
  name: string;
  size: number;
  received: number;
  parts: string[];
}

// Stands in for the core: unique names are worked out against `taken`
// (folded by lower case here) the way the core does; files arrive in
// slices of `slice` bytes. `refuse` answers a command with an error
// (a name, or a predicate over the upload's name).
function fakeCore(
  taken: Record<string, string[]> = {},
  fail?: string,
  options: { slice?: number; refuse?: (command: string, file: string) => { text: string; name?: string } | null } = {},
) {
  const log: string[] = [];
  const spools = new Map<string, Spool>();
  let n = 0;
  const error = (e: { text: string; name?: string }) => new Response(JSON.stringify({ error: { ...e, args: [] } }), { status: 422 });
  setFetch(async (url, init) => {
    const name = url.replace("/ipc/", "");
    if (name === fail) return new Response(JSON.stringify({ error: { text: "Pasta inválida." } }), { status: 400 });
    if (name === "transfer_upload_begin") {
      const a = JSON.parse(String(init!.body)) as { parentId: string; name: string; size: number };
      const refused = options.refuse?.(name, a.name);
      if (refused) return error(refused);
      const id = `up${spools.size + 1}`;
      spools.set(id, { name: `${a.parentId}/${a.name}`, size: a.size, received: 0, parts: [] });
      return new Response(JSON.stringify({ upload: id, task: `t-${id}`, slice: options.slice ?? 4 << 20 }));
    }
    if (name === "transfer_upload_chunk") {
      const h = init!.headers as Record<string, string>;
      const spool = spools.get(h["x-upload"])!;
      const refused = options.refuse?.(name, spool.name);
      if (refused) return error(refused);
      const bytes = await (init!.body as Blob).text();
      expect(Number(h["x-offset"])).toBe(spool.received);
      spool.received += bytes.length;
      spool.parts.push(bytes);
      return new Response(JSON.stringify({ received: spool.received }));
    }
    if (name === "transfer_upload_finish" || name === "transfer_upload_abort") {
      const spool = spools.get((JSON.parse(String(init!.body)) as { id: string }).id)!;
      if (name === "transfer_upload_abort") {
        log.push(`abort ${spool.name}`);
        return new Response("null");
      }
      expect(spool.received).toBe(spool.size);
      log.push(`put ${spool.name}${spool.parts.length > 1 ? ` [${spool.parts.join("|")}]` : ""}`);
      return new Response(JSON.stringify({ task: "t" }));
    }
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
    return new Response(JSON.stringify({ error: { text: "Comando desconhecido: {0}", args: [name] } }), { status: 404 });
  });
  return log;
}

const f = (name: string, content = "x") => new File([content], name);

describe("uploading files and folders", () => {
  it("creates each folder once, renames only the top one, and names files uniquely", async () => {
    const log = fakeCore({ root: ["Fotos", "a.txt"] });
    await uploadAll(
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
      [
        { file: f("praia"), path: "Fotos/praia" },
        { file: f("2.jpg"), path: "Fotos/Praia/2.jpg" },
      ],
      "root",
    );
    expect(log.filter((l) => l.startsWith("put"))).toEqual(["put new1/praia (1)", "put new2/2.jpg"]);
  });

  it("says once when a folder cannot be created and still sends the files outside it", async () => {
    const log = fakeCore({}, "drive_create_folder");
    const toasts: string[] = [];
    const off = onToast((t) => t && toasts.push(t.text));
    await uploadAll(
      [
        { file: f("1.jpg"), path: "X/1.jpg" },
        { file: f("2.jpg"), path: "X/Y/2.jpg" },
        { file: f("solto.txt"), path: "solto.txt" },
      ],
      "root",
    );
    off();
    expect(log.filter((l) => !l.startsWith("names"))).toEqual(["put root/solto.txt"]);
    expect(toasts).toEqual(["Erro ao criar pastas: Pasta inválida."]);
  });

  it("sends a file in ordered slices of the size the core asks for", async () => {
    const log = fakeCore({}, undefined, { slice: 4 });
    await uploadAll([{ file: f("a.txt", "0123456789"), path: "a.txt" }, { file: f("vazio.txt", ""), path: "vazio.txt" }], "root");
    expect(log.filter((l) => l.startsWith("put"))).toEqual(["put root/a.txt [0123|4567|89]", "put root/vazio.txt"]);
  });

  it("goes on with the rest of the batch after a failed or cancelled file", async () => {
    const log = fakeCore({}, undefined, {
      slice: 2,
      refuse: (command, file) =>
        command === "transfer_upload_chunk" && file === "root/quebrado.bin"
          ? { text: "Não foi possível gravar o arquivo enviado: {0}" }
          : command === "transfer_upload_chunk" && file === "root/cancelado.bin"
            ? { text: "Cancelado", name: "AbortError" }
            : command === "transfer_upload_begin" && file === "cheio.bin"
              ? { text: "Não há espaço livre no disco para receber este arquivo." }
              : null,
    });
    const toasts: string[] = [];
    const off = onToast((t) => t && toasts.push(t.text));
    await uploadAll(
      ["um.txt", "quebrado.bin", "cheio.bin", "cancelado.bin", "dois.txt"].map((name) => ({ file: f(name, "abcd"), path: name })),
      "root",
    );
    off();
    expect(log.filter((l) => !l.startsWith("names"))).toEqual([
      "put root/um.txt [ab|cd]",
      "abort root/quebrado.bin", // the core drops what it received
      "put root/dois.txt [ab|cd]",
    ]);
    // The cancelled file says nothing; each failure names its file.
    expect(toasts).toHaveLength(2);
    expect(toasts[0]).toContain("quebrado.bin");
    expect(toasts[1]).toContain("cheio.bin");
  });
});
