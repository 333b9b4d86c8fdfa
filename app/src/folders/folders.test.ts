import { describe, expect, it } from "vitest";
import { formatSize } from "../i18n/format";
import { drivePathText, lastSegment, pairName, progressOf, statusDetails, statusLabel, withStatuses, type FoldersList, type PairStatus } from "./folders";

const base: PairStatus = { phase: "idle", files: 0, bytes: 0, total: 0, done: 0, bytesTotal: 0, bytesDone: 0, current: "", lastSync: 0, message: "" };

describe("computer folder cards", () => {
  it.each([
    ["C:\\Users\\ana\\Documentos\\", "Documentos"],
    ["/home/ana/Fotos", "Fotos"],
    ["/home/ana/Fotos//", "Fotos"],
    ["D:\\", "D:"],
  ])("names %s by its last segment", (path, name) => {
    expect(lastSegment(path)).toBe(name);
    expect(pairName({ localPath: path })).toBe(name);
  });

  it("prefers the name given at creation", () => {
    expect(pairName({ localPath: "/x/y", localName: "Trabalho" })).toBe("Trabalho");
  });

  it.each([
    [{ phase: "idle" }, "Tudo em dia"],
    [{ phase: "scanning" }, "Verificando alterações…"],
    [{ phase: "uploading", done: 0, total: 3 }, "Enviando 1 de 3"],
    [{ phase: "uploading", done: 3, total: 3 }, "Enviando 3 de 3"],
    [{ phase: "waiting" }, "Aguardando arquivos terminarem de ser gravados"],
    [{ phase: "paused" }, "Pausada"],
    [{ phase: "missing" }, "Pasta não encontrada no computador"],
    [{ phase: "error" }, "Alguns arquivos falharam"],
  ] as [Partial<PairStatus>, string][])("labels %o", (patch, label) => {
    expect(statusLabel({ ...base, ...patch })).toBe(label);
  });

  it("details count the files, their size and the last check; uploads show the file and bytes", () => {
    expect(statusDetails({ ...base, files: 1, bytes: 2048 })).toBe(`1 arquivo · ${formatSize(2048)}`);
    const at = new Date(2026, 11, 17, 10, 30).getTime();
    expect(statusDetails({ ...base, files: 2, bytes: 0, lastSync: at })).toMatch(/^2 arquivos · 0 B · verificada /);
    expect(statusDetails({ ...base, phase: "uploading", current: "a/b.txt", bytesDone: 1024, bytesTotal: 4096 })).toBe(`a/b.txt · ${formatSize(1024)} de ${formatSize(4096)}`);
    expect(progressOf({ ...base, phase: "uploading", bytesDone: 1024, bytesTotal: 4096 })).toBe(0.25);
    expect(progressOf({ ...base, phase: "idle", bytesDone: 1, bytesTotal: 2 })).toBe(0);
  });

  it("shows the drive path from the top", () => {
    expect(drivePathText({ drivePath: ["Pastas do computador", "Documentos"] })).toBe("Meu Drive › Pastas do computador › Documentos");
  });

  it("takes statuses from events and notices pairs it does not know", () => {
    const list: FoldersList = {
      available: true,
      keepInTray: true,
      pairs: [{ id: "p1", localPath: "/a", remoteId: "r", remoteParentId: "root", remoteName: "a", mirrorDeletes: false, paused: false, created: 1, status: base, drivePath: [] }],
    };
    const next = withStatuses(list, { p1: { ...base, phase: "scanning" } });
    expect(next.unknown).toBe(false);
    expect(next.list.pairs[0].status.phase).toBe("scanning");
    expect(withStatuses(list, { p2: base }).unknown).toBe(true);
  });
});
