// Keeps the English and Spanish tables complete: every Portuguese text that
// the UI passes to `translate` (or marks with `tx`) and every error template
// the core can send must have an entry in both tables, with the same
// placeholders and the same leading and trailing white space.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import en from "./en.json";
import es from "./es.json";
import { collectCoreTemplates, collectUiTexts } from "./scan";

const appSrc = join(__dirname, "..");
const repo = join(__dirname, "..", "..", "..");

function walk(dir: string, keep: (path: string) => boolean, skip: (name: string) => boolean, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    if (skip(name)) continue;
    const path = join(dir, name);
    const st = statSync(path);
    if (st.isDirectory()) walk(path, keep, skip, out);
    else if (keep(path)) out.push(path);
  }
  return out;
}

const uiFiles = walk(appSrc, (p) => /\.(ts|tsx)$/.test(p) && !/\.test\.ts$/.test(p), () => false);
// Test-support folders ("testing") never answer the user.
const coreFiles = walk(
  repo,
  (p) => /\.(cc|h|hpp|cpp)$/.test(p) && !/_test\.(cc|cpp)$/.test(p),
  (name) => name.startsWith(".") || name.startsWith("build") || name === "node_modules" || name === "app" || name === "tgemu" || name === "tools" || name === "tests" || name === "testing" || name === "bench" || name === "third_party",
);

const placeholders = (s: string) => (s.match(/\{\d+\}/g) ?? []).sort().join(",");
const edges = (s: string) => [s.match(/^\s*/)![0], s.match(/\s*$/)![0], (s.match(/\n/g) ?? []).length];

function texts(): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of uiFiles) {
    for (const text of collectUiTexts(readFileSync(file, "utf8"))) if (!found.has(text)) found.set(text, relative(repo, file));
  }
  for (const file of coreFiles) {
    for (const text of collectCoreTemplates(readFileSync(file, "utf8"))) if (!found.has(text)) found.set(text, relative(repo, file));
  }
  return found;
}

describe("translation tables", () => {
  const tables: [string, Record<string, string>][] = [
    ["en", en as Record<string, string>],
    ["es", es as Record<string, string>],
  ];

  it("finds the texts it checks", () => {
    const found = texts();
    expect(found.has("Meu Drive")).toBe(true);
    expect(found.has("Comando desconhecido: {0}")).toBe(true);
  });

  it.each(tables)("%s has every text of the UI and the core", (_name, table) => {
    const missing = [...texts()].filter(([text]) => !(text in table)).map(([text, file]) => `${JSON.stringify(text)} (${file})`);
    expect(missing, "each of these texts needs an entry in app/src/i18n/en.json and es.json").toEqual([]);
  });

  it.each(tables)("%s keeps placeholders, edges and line feeds", (_name, table) => {
    const bad = Object.entries(table)
      .filter(([key, value]) => typeof value !== "string" || placeholders(key) !== placeholders(value) || JSON.stringify(edges(key)) !== JSON.stringify(edges(value)))
      .map(([key]) => key);
    expect(bad).toEqual([]);
  });

  it("both tables hold the same keys", () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(es).sort());
  });
});
