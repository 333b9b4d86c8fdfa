import { describe, expect, it } from "vitest";
import { rememberSearch } from "./recent";

describe("recent photo searches", () => {
  it("puts the newest first, keeps six and drops a repeat compared folded", () => {
    const six = ["a", "b", "c", "d", "e", "f"];
    expect(rememberSearch(six, "g")).toEqual(["g", "a", "b", "c", "d", "e"]);
    expect(rememberSearch(["praia 2024", "Nota Fiscal"], "  nota fiscal ")).toEqual(["nota fiscal", "praia 2024"]);
    expect(rememberSearch(["Orçamento"], "orcamento")).toEqual(["orcamento"]);
    expect(rememberSearch(["x"], "   ")).toEqual(["x"]);
  });
});
