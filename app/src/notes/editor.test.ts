import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import {
  AUTOSAVE_MS,
  continueList,
  footLine,
  insertRule,
  isNoteFile,
  makeLink,
  NoteSaver,
  openingMode,
  prefixLines,
  renamedTo,
  splitTitle,
  textOfContent,
  toggleTask,
  wrapSelection,
  type NoteStatus,
} from "./editor";

afterEach(() => selectLanguage("pt"));

// A write the test finishes by hand.
function controlledWrite() {
  const calls: { text: string; resolve: () => void; reject: (e: Error) => void }[] = [];
  const write = (text: string) =>
    new Promise<void>((resolve, reject) => {
      calls.push({ text, resolve, reject });
    });
  return { calls, write };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("autosave", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function saver(initial = "") {
    const w = controlledWrite();
    const errors: string[] = [];
    const s = new NoteSaver(initial, w.write, (e) => errors.push(e.message));
    const seen: NoteStatus[] = [];
    s.onStatus((st) => seen.push(st));
    return { s, w, errors, seen };
  }

  it("never saves while typing goes on, then once 1.5 s after the last change", async () => {
    const { s, w, seen } = saver();
    for (let i = 1; i <= 10; i++) {
      s.change("a".repeat(i));
      await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 100);
    }
    expect(w.calls).toHaveLength(0);
    expect(s.current).toBe("dirty");
    await vi.advanceTimersByTimeAsync(100);
    expect(w.calls.map((c) => c.text)).toEqual(["aaaaaaaaaa"]);
    expect(s.current).toBe("saving");
    w.calls[0].resolve();
    await settle();
    expect(s.current).toBe("saved");
    expect(seen).toEqual(["dirty", "saving", "saved"]);
  });

  it("sends nothing when the text is back to what was saved", async () => {
    const { s, w } = saver("nota");
    s.change("nota!");
    s.change("nota");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(w.calls).toHaveLength(0);
    expect(s.current).toBe("saved");
  });

  it("waits for a running save, then saves what was typed meanwhile", async () => {
    const { s, w } = saver();
    s.change("um");
    const first = s.saveNow();
    s.change("um dois");
    const second = s.saveNow();
    await settle();
    expect(w.calls.map((c) => c.text)).toEqual(["um"]);
    w.calls[0].resolve();
    await first;
    await settle();
    // The first save found newer text: the status stays dirty until its save.
    expect(w.calls.map((c) => c.text)).toEqual(["um", "um dois"]);
    expect(s.current).toBe("saving");
    w.calls[1].resolve();
    await second;
    expect(s.current).toBe("saved");
    expect(s.unsaved).toBe(false);
  });

  it("keeps the text after a failure and tries again on the next change or save", async () => {
    const { s, w, errors } = saver();
    s.change("texto");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    w.calls[0].reject(new Error("Sem conexão com o Telegram"));
    await settle();
    expect(s.current).toBe("error");
    expect(errors).toEqual(["Sem conexão com o Telegram"]);
    expect(s.unsaved).toBe(true);
    const retry = s.saveNow();
    await settle();
    expect(w.calls.map((c) => c.text)).toEqual(["texto", "texto"]);
    w.calls[1].resolve();
    await retry;
    expect(s.current).toBe("saved");
  });

  it("closing right after typing saves once, at once", async () => {
    const { s, w } = saver();
    s.change("fim");
    const closing = s.flush();
    await settle();
    expect(w.calls).toHaveLength(1);
    w.calls[0].resolve();
    await closing;
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS * 2);
    expect(w.calls).toHaveLength(1);
    expect(s.current).toBe("saved");
  });

  it("closing during a save waits for it and sends nothing more", async () => {
    const { s, w } = saver();
    s.change("x");
    void s.saveNow();
    let closed = false;
    const closing = s.flush().then(() => (closed = true));
    await settle();
    expect(closed).toBe(false);
    w.calls[0].resolve();
    await closing;
    expect(w.calls).toHaveLength(1);
  });
});

describe("what the editor opens and how", () => {
  const f = (name: string, size = 10, enc = false) => ({ kind: "file", name, size, enc });
  it.each([
    [f("Nota.md"), true],
    [f("ideias.MARKDOWN"), true],
    [f("leia.txt"), true],
    [f("grande.md", 2 * 1024 * 1024), false],
    [f("quase.md", 2 * 1024 * 1024 - 1), true],
    [f("cofre.md", 10, true), false],
    [f("foto.jpg"), false],
    [{ kind: "folder", name: "pasta.md", size: 0 }, false],
  ])("%j: %s", (item, opens) => {
    expect(isNoteFile(item)).toBe(opens);
  });

  it("reads a new note's single line feed as empty and picks the mode", () => {
    expect(textOfContent("\n")).toBe("");
    expect(textOfContent("\n\n")).toBe("\n\n");
    expect(openingMode("Nota.md", "")).toBe("edit");
    expect(openingMode("Nota.md", "  \n")).toBe("edit");
    expect(openingMode("Nota.md", "# Oi")).toBe("view");
    expect(openingMode("leia.txt", "texto")).toBe("edit");
  });

  it("splits the title from its extension and renames by the title", () => {
    expect(splitTitle("Lista da viagem.md")).toEqual({ title: "Lista da viagem", ext: ".md" });
    expect(splitTitle("LEIAME")).toEqual({ title: "LEIAME", ext: ".txt" });
    expect(splitTitle("v1.2.txt")).toEqual({ title: "v1.2", ext: ".txt" });
    expect(renamedTo("  Compras ", "Lista.md")).toBe("Compras.md");
    expect(renamedTo("", "Lista.md")).toBeNull();
    expect(renamedTo("Lista", "Lista.md")).toBeNull();
  });

  it("counts words and characters in the foot line", () => {
    expect(footLine("", true)).toBe("0 palavras · 0 caracteres · Markdown");
    expect(footLine("olá", false)).toBe("1 palavra · 3 caracteres · Texto simples");
    expect(footLine(" dois  nomes\n", true)).toBe("2 palavras · 13 caracteres · Markdown");
  });
});

describe("editing aids", () => {
  it("wraps the selection, or the word 'texto', and keeps it selected", () => {
    expect(wrapSelection("um dois", 3, 7, "**")).toEqual({ text: "um **dois**", start: 5, end: 9 });
    expect(wrapSelection("ab", 1, 1, "~~")).toEqual({ text: "a~~texto~~b", start: 3, end: 8 });
  });

  it.each<[string, string, number, number, Parameters<typeof prefixLines>[3], string]>([
    ["H1 on a bullet", "- item", 0, 0, "h1", "# item"],
    ["H1 again removes it", "# item", 2, 2, "h1", "item"],
    ["numbers every line touched", "a\nb\nc", 0, 3, "numbered", "1. a\n2. b\nc"],
    ["a task replaces a quote", "> dizer", 0, 0, "task", "- [ ] dizer"],
    ["bullets on mixed lines", "- a\nb", 0, 5, "bullet", "- a\n- b"],
    ["bullets off when all have them", "- a\n- b", 0, 7, "bullet", "a\nb"],
    ["a task is not a bullet", "- [ ] a", 0, 0, "bullet", "- a"],
    ["only the lines touched", "x\ny\nz", 2, 3, "quote", "x\n> y\nz"],
    ["a selection ending at a line feed", "x\ny", 0, 2, "h2", "## x\ny"],
  ])("%s", (_, text, start, end, kind, expected) => {
    const edit = prefixLines(text, start, end, kind);
    expect(edit.text).toBe(expected);
    expect(edit.text.slice(edit.start, edit.end).split("\n").length).toBeGreaterThan(0);
  });

  it("makes links from an address or from text", () => {
    const fromAddress = makeLink("veja https://a.b/c", 5, 18);
    expect(fromAddress.text).toBe("veja [link](https://a.b/c)");
    expect(fromAddress.text.slice(fromAddress.start, fromAddress.end)).toBe("link");
    const fromText = makeLink("site", 0, 4);
    expect(fromText.text).toBe("[site](https://)");
    expect(fromText.text.slice(fromText.start, fromText.end)).toBe("https://");
    expect(makeLink("", 0, 0).text).toBe("[texto do link](https://)");
    expect(insertRule("ab", 1, 1)).toEqual({ text: "a\n\n---\n\nb", start: 8, end: 8 });
  });

  it.each<[string, string, string | null]>([
    ["the next number", "3. buy milk", "3. buy milk\n4. "],
    ["a bullet, indented", "  * pão", "  * pão\n  * "],
    ["an unticked task after a ticked one", "- [x] feito", "- [x] feito\n- [ ] "],
    ["a parenthesis number", "9) nove", "9) nove\n10) "],
    ["an empty task ends the list", "- a\n- [ ] ", "- a\n"],
    ["an empty number ends the list", "1. ", ""],
    ["plain text is a plain line break", "texto", null],
  ])("Enter: %s", (_, text, expected) => {
    const edit = continueList(text, text.length, text.length);
    expect(edit?.text ?? null).toBe(expected);
    if (edit) expect(edit.start).toBe(edit.text.length);
  });

  it("Enter inside a line is a plain line break", () => {
    expect(continueList("- abc\n", 3, 3)).toBeNull();
    expect(continueList("- abc", 2, 4)).toBeNull();
  });

  it("ticks and unticks a task by its line", () => {
    const text = "# Lista\n- [ ] pão\n  1. [x] leite\n- nada";
    expect(toggleTask(text, 1)).toBe("# Lista\n- [x] pão\n  1. [x] leite\n- nada");
    expect(toggleTask(text, 2)).toBe("# Lista\n- [ ] pão\n  1. [ ] leite\n- nada");
    expect(toggleTask(text, 3)).toBe(text);
    expect(toggleTask(text, 9)).toBe(text);
  });
});
