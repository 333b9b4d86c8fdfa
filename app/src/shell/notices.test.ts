import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import { showNotice } from "./notices";
import { closeToast, onToast, type Toast } from "./services";

afterEach(() => {
  closeToast();
  selectLanguage("pt");
});

describe("notices", () => {
  it("translates the template, fills its arguments and ignores malformed payloads", () => {
    const shown: (Toast | null)[] = [];
    const off = onToast((t) => shown.push(t));
    selectLanguage("en");
    showNotice({ text: "{0} arquivos recebidos pelo Telegram foram para “{1}”", args: [3, "Recebidos no Telegram"] });
    for (const bad of [null, "texto", { args: ["x"] }, { text: 5 }, { text: "" }]) showNotice(bad);
    off();
    expect(shown.map((t) => t?.text)).toEqual(["3 files received in Telegram went to “Recebidos no Telegram”"]);
  });
});
