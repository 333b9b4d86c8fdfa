// Finds the texts that need table entries: string literals passed as the
// first argument of translate()/tx() in the UI, and the Portuguese templates
// of Error("…") in the core's C++ sources. Used by the table test.

function unescapeJs(body: string, quote: string): string {
  return body.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|[\s\S])/g, (_m, e: string) => {
    if (e.startsWith("u{")) return String.fromCodePoint(parseInt(e.slice(2, -1), 16));
    if (e[0] === "u" && e.length === 5) return String.fromCharCode(parseInt(e.slice(1), 16));
    if (e[0] === "x" && e.length === 3) return String.fromCharCode(parseInt(e.slice(1), 16));
    if (e === "n") return "\n";
    if (e === "t") return "\t";
    if (e === "\n") return "";
    if (e === quote || e === "\\" || e === "'" || e === '"' || e === "`") return e;
    return e;
  });
}

// The first argument of each call, read up to its top-level "," or ")":
// every plain string literal in it counts (so both branches of a
// `cond ? "a" : "b"` are found); template literals with substitutions and
// other expressions carry no text of their own.
export function collectUiTexts(source: string): string[] {
  const out: string[] = [];
  const re = /\b(?:translate|tx)\(/g;
  for (const m of source.matchAll(re)) {
    let i = m.index! + m[0].length;
    let depth = 0;
    for (; i < source.length; i++) {
      const c = source[i];
      if (c === '"' || c === "'" || c === "`") {
        let j = i + 1;
        let body = "";
        let dynamic = false;
        for (; j < source.length && source[j] !== c; j++) {
          if (source[j] === "\\") {
            body += source[j] + source[j + 1];
            j++;
          } else {
            if (c === "`" && source[j] === "$" && source[j + 1] === "{") dynamic = true;
            body += source[j];
          }
        }
        // Operands of comparisons are not texts.
        const before = source.slice(Math.max(0, i - 4), i).trimEnd();
        const after = source.slice(j + 1, j + 5).trimStart();
        const compared = /[=!]=$/.test(before) || /^[=!]=/.test(after);
        if (!dynamic && !compared) out.push(unescapeJs(body, c));
        i = j;
      } else if (c === "(" || c === "[" || c === "{") depth++;
      else if (c === ")" || c === "]" || c === "}") {
        if (depth === 0) break;
        depth--;
      } else if (c === "," && depth === 0) break;
    }
  }
  return out;
}

function unescapeCpp(body: string): string {
  return body.replace(/\\([\s\S])/g, (_m, e: string) => (e === "n" ? "\n" : e === "t" ? "\t" : e));
}

// Error("text"…) and Error{"text"…}; adjacent literals are joined as the
// compiler would.
export function collectCoreTemplates(source: string): string[] {
  const out: string[] = [];
  const re = /\bError\s*[({]\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)/g;
  for (const m of source.matchAll(re)) {
    const parts = [...m[1].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((p) => unescapeCpp(p[1]));
    out.push(parts.join(""));
  }
  return out;
}
