// The page's modules form no import circle: a circle makes the order in
// which modules initialise depend on which one is loaded first, and ties
// modules that should stand alone (drive actions and the folder picker, the
// settings page and the shell). Type-only imports are erased at build time
// and do not count.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = dirname(new URL(import.meta.url).pathname);
const IMPORT = /^\s*(?:import|export)\s+(?!type\b)(?:[^'";]*?\s+from\s+)?["'](\.{1,2}\/[^"']+)["']/gm;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// The module a relative import names, among `files`.
function target(files: Map<string, string>, from: string, request: string): string | null {
  const base = resolve(dirname(from), request);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")];
  return candidates.find((c) => files.has(c)) ?? null;
}

// Value imports of each module, by absolute path.
function importGraph(files: Map<string, string>): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [path, text] of files) {
    const edges: string[] = [];
    for (const m of text.matchAll(IMPORT)) {
      const to = target(files, path, m[1]);
      if (to) edges.push(to);
    }
    graph.set(path, edges);
  }
  return graph;
}

// One circle per strongly connected group that has one, as a path list.
function circles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (node: string) => {
    state.set(node, "open");
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      const s = state.get(next);
      if (s === "open") found.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!s) visit(next);
    }
    stack.pop();
    state.set(node, "done");
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node);
  return found;
}

describe("the page's imports", () => {
  it("finds a circle in a small graph, and none without one", () => {
    const g = new Map([
      ["a", ["b"]],
      ["b", ["c"]],
      ["c", ["a"]],
      ["d", ["a"]],
    ]);
    expect(circles(g)).toEqual([["a", "b", "c", "a"]]);
    g.set("c", []);
    expect(circles(g)).toEqual([]);
  });

  it("reads value imports and re-exports, not type-only ones", () => {
    const files = new Map([
      ["/p/x.ts", 'import { a } from "./y";\nimport type { T } from "./z";\nexport { b } from "./w";\nimport "../q";\n'],
      ["/p/y.tsx", ""],
      ["/p/z.ts", ""],
      ["/p/w/index.ts", ""],
      ["/q.ts", ""],
    ]);
    expect(importGraph(files).get("/p/x.ts")).toEqual(["/p/y.tsx", "/p/w/index.ts", "/q.ts"]);
  });

  it("hold no circle", () => {
    const files = new Map(sources(SRC).map((path) => [path, readFileSync(path, "utf8")]));
    const shown = circles(importGraph(files)).map((c) => c.map((p) => relative(SRC, p)).join(" → "));
    expect(shown).toEqual([]);
  });
});
