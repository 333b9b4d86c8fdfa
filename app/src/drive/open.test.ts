import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { openFile } from "./actions";
import type { DriveItem } from "./model";

const doc: DriveItem = {
  id: "d1", kind: "file", name: "planilha.ods", parentId: "root", created: 0, modified: 0, starred: false, trashedAt: 0,
  size: 1234, mime: "application/vnd.oasis.opendocument.spreadsheet", totalParts: 1, hasThumb: false,
};

afterEach(() => setFetch((i, init) => fetch(i, init)));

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
});
