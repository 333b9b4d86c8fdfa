import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import { headerText, interrupted, statusLine, totals, waitText, type TransferTask } from "./panel";

afterEach(() => selectLanguage("pt"));

const task = (p: Partial<TransferTask> & { id: string }): TransferTask => ({
  kind: "upload", name: p.id, size: 1024 * 1024, progress: 0, status: "queued", ...p,
});

describe("transfer panel texts", () => {
  it.each([
    [0, "0 s"],
    [59, "59 s"],
    [90, "1 min 30 s"],
    [120, "2 min"],
    [605, "10 min"],
    [3600 + 29 * 60 + 40, "1 h 30 min"],
  ])("waitText(%s) = %s", (s, want) => {
    expect(waitText(s)).toBe(want);
  });

  it("numbers queued tasks per kind and describes every status", () => {
    const now = 1_000_000;
    const tasks = [
      task({ id: "a", status: "running", progress: 0.5, speed: 100 * 1024 }),
      task({ id: "b" }),
      task({ id: "d", kind: "download" }),
      task({ id: "c" }),
      task({ id: "s", status: "running", stalledSince: now - 16_000 }),
      task({ id: "w", status: "waiting", until: now + 90_000 }),
      task({ id: "e", status: "error", error: "Sem conexão" }),
      task({ id: "k", status: "done", kind: "download" }),
    ];
    const line = (id: string) => statusLine(tasks, tasks.find((t) => t.id === id)!, now);
    expect(line("a")).toBe("Enviando · 50% de 1,0 MB · 100 KB/s · faltam 5 s");
    expect(line("b")).toBe("Na fila (1º)");
    expect(line("c")).toBe("Na fila (2º)");
    expect(line("d")).toBe("Na fila (1º)");
    expect(line("s")).toBe("Parado há 16 s: o Telegram está segurando (outro aparelho baixando?). Continua sozinho.");
    expect(line("w")).toBe("Aguardando… Volta em 1 min 30 s.");
    expect(line("e")).toBe("Falhou: Sem conexão");
    expect(line("k")).toBe("Baixado");
    expect(headerText(tasks)).toBe("Enviando 5 itens · Baixando 1");
    selectLanguage("en");
    expect(line("b")).toBe("Queued (#1)");
  });

  it("header without active tasks counts failures, else finished ones", () => {
    expect(headerText([task({ id: "a", status: "error" }), task({ id: "b", status: "done" })])).toBe("1 falha");
    expect(headerText([task({ id: "a", status: "done" }), task({ id: "b", status: "canceled" })])).toBe("1 concluído(s)");
    expect(headerText([task({ id: "a", status: "running" })])).toBe("Enviando 1 item");
  });

  it("totals count only active tasks", () => {
    const t = totals([task({ id: "a", status: "running", progress: 0.25, size: 400 }), task({ id: "b", status: "done", size: 1000, progress: 1 })]);
    expect(t).toEqual({ done: 100, total: 400 });
  });
  it("once the core has gone, unfinished tasks show as stopped and finished ones keep their outcome", () => {
    const tasks = interrupted([
      task({ id: "q" }),
      task({ id: "r", status: "running", progress: 0.4, speed: 5000 }),
      task({ id: "w", status: "waiting", note: "pausa", until: 5 }),
      task({ id: "k", status: "done", kind: "download", progress: 1 }),
      task({ id: "x", status: "canceled" }),
    ]);
    expect(tasks.map((t) => statusLine(tasks, t, 0))).toEqual([
      "Falhou: o Pelagon parou",
      "Falhou: o Pelagon parou",
      "Falhou: o Pelagon parou",
      "Baixado",
      "Cancelado",
    ]);
    expect(headerText(tasks)).toBe("3 falhas");
    expect(totals(tasks)).toEqual({ done: 0, total: 0 });
  });
});
