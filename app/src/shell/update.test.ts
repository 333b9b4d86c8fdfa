import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import { updateError, type UpdateState } from "./UpdateDialog";

afterEach(() => selectLanguage("pt"));

const state = (patch: Partial<UpdateState>): UpdateState => ({
  available: null,
  progress: null,
  error: "",
  checking: false,
  ...patch,
});

describe("update error", () => {
  it("shows the core's template in the interface language, else its text, else nothing", () => {
    selectLanguage("en");
    const failed = "Não foi possível procurar atualizações. Confira a internet.";
    expect(updateError(state({ error: failed, errorText: failed, errorArgs: [] }))).toBe(
      "Could not check for updates. Check the internet.",
    );
    expect(updateError(state({ error: "Falhou" }))).toBe("Falhou");
    expect(updateError(state({}))).toBe("");
  });
});
