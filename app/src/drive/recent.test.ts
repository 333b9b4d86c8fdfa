import { describe, expect, it } from "vitest";
import { forget, parseRecent, remember } from "./recent";

describe("recent searches", () => {
  it("puts the newest spelling first and drops entries folding to it", () => {
    expect(remember(["relatorio", "fotos"], " Relatório ")).toEqual(["Relatório", "fotos"]);
    expect(remember([], "   ")).toEqual([]);
  });

  it("keeps at most eight", () => {
    let list: string[] = [];
    for (let i = 0; i < 10; i++) list = remember(list, `t${i}`);
    expect(list).toEqual(["t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2"]);
  });

  it("forgets by folded text and reads damaged values as empty", () => {
    expect(forget(["Relatório", "x"], "RELATORIO")).toEqual(["x"]);
    expect(parseRecent("{bad")).toEqual([]);
    expect(parseRecent('{"a":1}')).toEqual([]);
    expect(parseRecent('["a", 3, "b"]')).toEqual(["a", "b"]);
  });
});
