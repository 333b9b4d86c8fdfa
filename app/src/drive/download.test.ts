import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { onToast, type Toast } from "../shell/services";
import { archiveOutcome, download } from "./actions";
import type { DriveItem } from "./model";

const item = (id: string, p: Partial<DriveItem> = {}): DriveItem => ({
  id, kind: "file", name: `${id}.txt`, parentId: "root", created: 0, modified: 0, starred: false, trashedAt: 0, size: 1, mime: "", totalParts: 1, hasThumb: false, ...p,
});

afterEach(() => setFetch((i, init) => fetch(i, init)));

describe("download", () => {
  it.each<[string, DriveItem[], string, Record<string, unknown>, unknown, string | null]>([
    ["one file: the panel tells when it is saved", [item("a")], "transfer_download", { id: "a", openAfter: false }, { id: "t1" }, null],
    ["several items: the archive is announced at once", [item("a"), item("b")], "transfer_download_zip", { ids: ["a", "b"] },
      { id: "t2", name: "Pelagon 2026-12-17.zip", files: 2 }, "Preparando “Pelagon 2026-12-17.zip” (2 arquivos)"],
    ["a folder", [item("f", { kind: "folder" })], "transfer_download_zip", { ids: ["f"] },
      { id: "t3", name: "Fotos.zip", files: 41 }, "Preparando “Fotos.zip” (41 arquivos)"],
  ])("%s", async (_, items, command, args, answer, toastText) => {
    const calls: { name: string; args: unknown }[] = [];
    setFetch(async (url, init) => {
      calls.push({ name: url.replace("/ipc/", ""), args: JSON.parse(String(init!.body ?? "{}")) });
      return new Response(JSON.stringify(answer));
    });
    let toast: Toast | null = null;
    const off = onToast((t) => (toast = t));
    await download(items);
    off();
    expect(calls).toEqual([{ name: command, args }]);
    expect(toast ? (toast as Toast).text : null).toBe(toastText);
  });

  it("an archive with nothing in it only says so", async () => {
    setFetch(async () =>
      new Response(JSON.stringify({ error: { text: "Não há arquivos para baixar.", args: [] } }), { status: 500 }),
    );
    let toast: Toast | null = null;
    const off = onToast((t) => (toast = t));
    await download([item("f", { kind: "folder" })]);
    off();
    const text = (toast as Toast | null)?.text ?? "";
    expect(text).toContain("Não há arquivos para baixar.");
    expect(text).not.toContain("Preparando");
  });
});

describe("the archive's toast", () => {
  it.each([
    ["queued", [{ id: "z", status: "queued" }], "running"],
    ["writing", [{ id: "o", status: "done" }, { id: "z", status: "running" }], "running"],
    ["waiting for Telegram", [{ id: "z", status: "waiting" }], "running"],
    ["saved", [{ id: "z", status: "done" }], "saved"],
    ["failed", [{ id: "z", status: "error" }], "ended"],
    ["cancelled", [{ id: "z", status: "canceled" }], "ended"],
    ["cleared from the panel", [{ id: "o", status: "done" }], "ended"],
  ])("%s", (_, tasks, outcome) => expect(archiveOutcome(tasks, "z")).toBe(outcome));
});
