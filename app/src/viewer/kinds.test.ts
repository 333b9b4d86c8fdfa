import { describe, expect, it } from "vitest";
import type { DriveItem } from "../drive/model";
import { decodeText, displayType, navigationList, nextVideo, tooLarge, unplayableVideo, MiB } from "./kinds";

let seq = 0;
const file = (name: string, mime = "", extra: Partial<DriveItem> = {}): DriveItem => ({
  id: `i${++seq}`, kind: "file", name, parentId: "f", created: 0, modified: 0, starred: false, trashedAt: 0,
  size: 1000, mime, totalParts: 1, hasThumb: false, ...extra,
});

describe("display limits", () => {
  it.each<[Parameters<typeof tooLarge>[0], number, boolean]>([
    ["image", 250 * MiB, true],
    ["image", 200 * MiB, false],
    ["pdf", 200 * MiB + 1, true],
    ["text", 5 * MiB + 1, true],
    ["code", 5 * MiB, false],
    ["audio", 300 * MiB + 1, true],
    ["video", 1_572_864_000, false],
    ["video", 1_572_864_001, true],
  ])("%s of %d bytes: too large %s", (kind, size, large) => {
    expect(tooLarge(kind, size)).toBe(large);
  });
});

describe("the type a file is shown as", () => {
  it.each<[Parameters<typeof displayType>[0], string, string]>([
    ["image", "image/png", "image/png"],
    ["image", "image/svg+xml", "image/svg+xml"],
    ["image", "text/html", "image/jpeg"],
    ["image", "", "image/jpeg"],
    ["pdf", "application/octet-stream", "application/pdf"],
    ["audio", "audio/ogg", "audio/ogg"],
    ["audio", "application/x-whatever", "audio/mpeg"],
    ["video", "video/webm", "video/webm"],
    ["video", "", "video/mp4"],
    ["text", "text/html", "application/octet-stream"],
  ])("%s %s → %s", (kind, mime, shown) => {
    expect(displayType(kind, mime)).toBe(shown);
  });
});

describe("videos", () => {
  it("knows the containers no browser plays, in any case", () => {
    for (const n of ["a.AVI", "b.wmv", "c.ts", "d.M2TS", "e.rmvb"]) expect(unplayableVideo(n)).toBe(true);
    for (const n of ["a.mp4", "b.webm", "c.mkv", "d.mov", "tsfile"]) expect(unplayableVideo(n)).toBe(false);
  });

  it("offers the next playable video of the folder by name", () => {
    const e2 = file("Episódio 2.mp4", "video/mp4");
    const e10 = file("Episódio 10.mp4", "video/mp4");
    const e3 = file("Episódio 3.mp4", "video/mp4");
    const siblings = [
      e10,
      file("Episódio 4.avi", "video/x-msvideo"),
      file("episódio 2.srt", ""),
      e3,
      file("Episódio 2b.mp4", "video/mp4", { trashedAt: 5 }),
      e2,
      file("Notas.txt"),
    ];
    expect(nextVideo(siblings, e2)?.name).toBe("Episódio 3.mp4");
    expect(nextVideo(siblings, e3)?.name).toBe("Episódio 10.mp4");
    expect(nextVideo(siblings, e10)).toBeNull();
  });
});

describe("the list the viewer steps through", () => {
  it("holds the previewable files of the view, without audio and folders", () => {
    const rows = [
      { ...file("pasta"), kind: "folder" as const },
      file("a.jpg", "image/jpeg"),
      file("b.mp3", "audio/mpeg"),
      file("c.pdf", "application/pdf"),
      file("d.ods", "application/vnd.oasis.opendocument.spreadsheet"),
      file("e.txt", "text/plain"),
    ];
    expect(navigationList(rows).map((r) => r.name)).toEqual(["a.jpg", "c.pdf", "e.txt"]);
  });
});

describe("text", () => {
  it("shows invalid UTF-8 with replacement characters and markup as it is", () => {
    expect(decodeText(new Uint8Array([0x3c, 0x62, 0x3e, 0x6f, 0x69, 0xff, 0x3c, 0x2f, 0x62, 0x3e]))).toBe("<b>oi\ufffd</b>");
  });
});
