import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { openFile } from "./actions";
import { onToast } from "../shell/services";
import type { DriveItem } from "./model";
import { opensInViewer } from "../viewer/kinds";

const file = (name: string, mime: string, size = 1234, extra: Partial<DriveItem> = {}): DriveItem => ({
  id: "d1", kind: "file", name, parentId: "root", created: 0, modified: 0, starred: false, trashedAt: 0,
  size, mime, totalParts: 1, hasThumb: false, ...extra,
});

const doc = file("planilha.ods", "application/vnd.oasis.opendocument.spreadsheet");

afterEach(() => setFetch((i, init) => fetch(i, init)));

describe("where a file opens", () => {
  it.each<[string, DriveItem, boolean]>([
    ["a photo", file("praia.jpg", "image/jpeg"), true],
    ["a video", file("filme.mp4", "video/mp4", 2 * 1024 ** 3), true],
    ["a song", file("samba.mp3", "audio/mpeg"), true],
    ["a PDF", file("contrato.pdf", "application/pdf"), true],
    ["a note", file("Nota sem título.md", "text/markdown"), true],
    ["a text file", file("leia.txt", ""), true],
    ["code", file("main.py", "text/x-python"), true],
    ["a spreadsheet", doc, false],
    ["a video of 2.5 GiB", file("longo.mkv", "video/x-matroska", 2.5 * 1024 ** 3), false],
    ["a photo in the vault (decrypted by the core)", file("x.jpg", "image/jpeg", 10, { enc: true }), true],
    ["a spreadsheet in the vault", file("x.ods", doc.mime, 10, { enc: true }), false],
  ])("%s", (_, item, inside) => {
    expect(opensInViewer(item)).toBe(inside);
  });
});

describe("opening a file with another program", () => {
  it.each<[string, Response | "fail", string[]]>([
    ["the kept copy opens at once", new Response(JSON.stringify("/cache/open/d1/planilha.ods")), ["find_cached", "open_path /cache/open/d1/planilha.ods"]],
    ["no kept copy: downloaded to open", new Response("null"), ["find_cached", "transfer_download d1 true"]],
    ["no host to ask: downloaded to open", "fail", ["find_cached", "transfer_download d1 true"]],
  ])("%s", async (_, cachedAnswer, expected) => {
    const calls: string[] = [];
    setFetch(async (url, init) => {
      const name = url.replace("/ipc/", "");
      const args = JSON.parse(String(init!.body ?? "{}"));
      if (name === "find_cached") {
        calls.push(name);
        expect(args).toEqual({ key: "d1", name: "planilha.ods", size: 1234 });
        if (cachedAnswer === "fail") return new Response(JSON.stringify({ error: { text: "Disponível apenas no programa para computador." } }), { status: 422 });
        return cachedAnswer;
      }
      calls.push(name === "open_path" ? `${name} ${args.path}` : `${name} ${args.id} ${args.openAfter}`);
      return new Response(JSON.stringify({ id: "t1" }));
    });
    await openFile(doc);
    expect(calls).toEqual(expected);
  });

  it("a vault file is never handed to another program: the user is told to download it", async () => {
    const calls: string[] = [];
    setFetch(async (url) => {
      calls.push(url);
      return new Response("null");
    });
    const told: string[] = [];
    const off = onToast((t) => t && told.push(t.text));
    try {
      await openFile({ ...doc, enc: true });
    } finally {
      off();
    }
    expect(calls).toEqual([]);
    expect(told).toEqual(["Para abrir este tipo de arquivo em outro app, use “Baixar” (a cópia baixada fica fora do cofre)."]);
  });
});
