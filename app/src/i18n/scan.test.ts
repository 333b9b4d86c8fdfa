import { describe, expect, it } from "vitest";
import { collectCoreTemplates, collectUiTexts } from "./scan";

describe("text scanner", () => {
  it("reads the literals given to translate and tx", () => {
    const src = [
      'translate("Meu Drive")',
      "translate('Mandar \\\"{0}\\\" para a lixeira?', n)",
      'tx("Linha\\nnova")',
      "translate(`Crase`)",
      "translate(`com ${x}`)",
      "translate(label)",
      "untranslate(\"não\")",
      'translate(\n  "Quebra"\n)',
      'translate(n === 1 ? "item" : "itens", f("x"))',
      'translate(LABELS[k])',
      'translate(kind === "upload" ? "Enviado" : "Baixado")',
    ].join("\n");
    expect(collectUiTexts(src)).toEqual(["Meu Drive", 'Mandar "{0}" para a lixeira?', "Linha\nnova", "Crase", "Quebra", "item", "itens", "Enviado", "Baixado"]);
  });

  it("reads the core's error templates", () => {
    const src = [
      'return Error("Comando desconhecido: {0}", {call.name});',
      'throw Error("O nome não pode ter / ou \\\\.");',
      'Error{"Parte " "junta"}',
      'Error(text)',
      'makeError("x")',
    ].join("\n");
    expect(collectCoreTemplates(src)).toEqual(["Comando desconhecido: {0}", "O nome não pode ter / ou \\.", "Parte junta"]);
  });
});
