import { describe, expect, it } from "vitest";
import { syncStatus } from "./status";

describe("sync indicator", () => {
  it.each([
    [{ coreGone: true, online: true, syncing: false }, "O Pelagon parou", "close"],
    [{ coreGone: true, online: false, syncing: true }, "O Pelagon parou", "close"],
    [{ coreGone: false, online: false, syncing: true }, "Sem internet. Mostrando a última cópia salva.", "close"],
    [{ coreGone: false, online: true, syncing: true }, "Sincronizando com o Telegram…", "sync"],
    [{ coreGone: false, online: true, syncing: false }, "Tudo sincronizado", "check"],
    // A drive that cannot open says why instead of claiming all is synced.
    [{ coreGone: false, online: true, syncing: false, error: "Sem conexão com o Telegram" }, "Erro ao sincronizar: Sem conexão com o Telegram", "close"],
    [{ coreGone: false, online: true, syncing: true, error: "Sem conexão com o Telegram" }, "Erro ao sincronizar: Sem conexão com o Telegram", "close"],
    [{ coreGone: true, online: true, syncing: false, error: "x" }, "O Pelagon parou", "close"],
  ])("%o says %s", (state, text, icon) => {
    const s = syncStatus(state);
    expect(s.text).toBe(text);
    expect(s.icon).toBe(icon);
  });
});
