import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import { accountLine, deletePhraseMatches } from "./account";

afterEach(() => selectLanguage("pt"));

describe("account deletion phrase", () => {
  it.each([
    ["pt", "excluir minha conta ", true],
    ["pt", "  EXCLUIR MINHA CONTA", true],
    ["pt", "excluir minha", false],
    ["pt", "excluirminhaconta", false],
    ["en", "delete my account", true],
    ["en", "excluir minha conta", true],
    ["es", "eliminar mi cuenta", true],
    ["es", "delete my account", false],
  ] as const)("%s: %j → %s", (lang, typed, ok) => {
    selectLanguage(lang);
    expect(deletePhraseMatches(typed, lang === "pt" ? "pt-BR" : lang === "en" ? "en-US" : "es-ES")).toBe(ok);
  });
});

describe("the account row", () => {
  it.each([
    [{ phone: "+5565900000001", username: "ana" }, "+5565900000001 · @ana"],
    [{ phone: "+5565900000001" }, "+5565900000001"],
    [{ username: "ana" }, "@ana"],
    [{}, undefined],
    [null, undefined],
  ])("%j", (details, line) => expect(accountLine(details)).toBe(line));
});
