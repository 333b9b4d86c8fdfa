import { afterEach, describe, expect, it } from "vitest";
import { setFetch } from "../bridge/client";
import { forgetSearch, recentSearches, rememberSearch } from "./recent";

afterEach(() => setFetch((i, init) => fetch(i, init)));

describe("recent searches", () => {
  it("asks the core and keeps only the texts of its answer", async () => {
    const sent: string[] = [];
    const answers: Record<string, unknown> = {
      search_recent: ["relatório", 3, "fotos"],
      search_remember: ["Contrato", "relatório"],
      search_forget: { bad: true },
    };
    setFetch(async (url, init) => {
      const name = url.replace("/ipc/", "");
      sent.push(`${name} ${init?.body ?? ""}`);
      return new Response(JSON.stringify(answers[name]));
    });
    expect(await recentSearches()).toEqual(["relatório", "fotos"]);
    expect(await rememberSearch("Contrato")).toEqual(["Contrato", "relatório"]);
    expect(await forgetSearch("x")).toEqual([]);
    expect(sent).toEqual(["search_recent {}", 'search_remember {"text":"Contrato"}', 'search_forget {"text":"x"}']);
  });
});
