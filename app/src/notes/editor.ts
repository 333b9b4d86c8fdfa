// The note editor's logic, apart from its screen: which files are notes,
// the title and its extension, the saving rules (autosave 1.5 s after the
// last change, one save at a time, the statuses) and the editing aids of
// Markdown notes, each a pure function of the text and its selection.
import { translate, tx } from "../i18n/i18n";

// Files under this size open in the editor.
export const NOTE_LIMIT = 2 * 1024 * 1024;
export const AUTOSAVE_MS = 1500;

export type NoteStatus = "loading" | "saved" | "dirty" | "saving" | "error";

export const STATUS_TEXT: Record<NoteStatus, string> = {
  loading: tx("Abrindo…"),
  saved: tx("Salvo no Telegram"),
  dirty: tx("Editando…"),
  saving: tx("Salvando…"),
  error: tx("Não salvo"),
};

export function isMarkdownName(name: string): boolean {
  return /\.(md|markdown)$/i.test(name);
}

// A text file the editor opens: Markdown or plain text, below the limit,
// outside the vault.
export function isNoteFile(item: { kind: string; name: string; size: number; enc?: boolean }): boolean {
  return item.kind === "file" && !item.enc && item.size < NOTE_LIMIT && (isMarkdownName(item.name) || /\.txt$/i.test(item.name));
}

// The editable title and the extension shown apart (".txt" when the name
// has none).
export function splitTitle(name: string): { title: string; ext: string } {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { title: name, ext: ".txt" };
  return { title: name.slice(0, dot), ext: name.slice(dot) };
}

// The name a typed title gives, or null when nothing changes (an empty
// title reverts).
export function renamedTo(typed: string, name: string): string | null {
  const title = typed.trim();
  if (title === "") return null;
  const next = title + splitTitle(name).ext;
  return next === name ? null : next;
}

// The content of a new note (one line feed) reads as empty.
export function textOfContent(content: string): string {
  return content === "\n" ? "" : content;
}

export function openingMode(name: string, text: string): "edit" | "view" {
  return isMarkdownName(name) && text.trim() !== "" ? "view" : "edit";
}

export function footLine(text: string, markdown: boolean): string {
  const words = text.trim() === "" ? 0 : text.trim().split(/\s+/).length;
  const chars = [...text].length;
  return `${words} ${translate(words === 1 ? "palavra" : "palavras")} · ${chars} ${translate("caracteres")}${markdown ? translate(" · Markdown") : translate(" · Texto simples")}`;
}

// ---- saving ----

export interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Keeps a note's text saved: every change marks it dirty and saves 1.5 s
// after the last one; saveNow() (Ctrl+S) and flush() (closing) save at
// once. Saves never overlap: a save asked for while one runs waits for it,
// then looks again. Text equal to the last saved text is not sent. A failed
// save leaves the status "error" (the text stays here) and the next change
// or save tries again.
export class NoteSaver {
  private text: string;
  private saved: string;
  private status: NoteStatus = "saved";
  private timer: unknown = null;
  private running: Promise<void> | null = null;
  private listeners = new Set<(s: NoteStatus) => void>();

  constructor(
    initial: string,
    private readonly write: (text: string) => Promise<void>,
    private readonly onError: (e: Error) => void = () => undefined,
    private readonly timers: Timers = realTimers,
  ) {
    this.text = initial;
    this.saved = initial;
  }

  get current(): NoteStatus {
    return this.status;
  }

  get unsaved(): boolean {
    return this.text !== this.saved;
  }

  onStatus(listener: (s: NoteStatus) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  change(text: string): void {
    this.text = text;
    this.setStatus("dirty");
    this.cancelTimer();
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.save();
    }, AUTOSAVE_MS);
  }

  saveNow(): Promise<void> {
    this.cancelTimer();
    return this.save();
  }

  // Before closing: saves what differs, or waits for the save under way.
  async flush(): Promise<void> {
    this.cancelTimer();
    if (this.running) await this.running.catch(() => undefined);
    if (this.unsaved) await this.save();
  }

  // Stops the pending autosave (the editor went away without closing).
  dispose(): void {
    this.cancelTimer();
  }

  private async save(): Promise<void> {
    while (this.running) await this.running.catch(() => undefined);
    if (!this.unsaved) {
      if (this.status !== "error" || this.text === this.saved) this.setStatus("saved");
      return;
    }
    const sending = this.text;
    this.setStatus("saving");
    const run = this.write(sending).then(
      () => {
        this.saved = sending;
        // Typed on meanwhile: that change has its own save coming.
        this.setStatus(this.text === sending ? "saved" : "dirty");
      },
      (e: unknown) => {
        this.setStatus("error");
        this.onError(e instanceof Error ? e : new Error(String(e)));
      },
    );
    this.running = run;
    try {
      await run;
    } finally {
      if (this.running === run) this.running = null;
    }
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private setStatus(s: NoteStatus): void {
    if (this.status === s) return;
    this.status = s;
    for (const l of [...this.listeners]) l(s);
  }
}

// ---- editing aids ----

export interface Edit {
  text: string;
  start: number; // the selection after the edit
  end: number;
}

// Wraps the selection in `marker` (the word "texto" when nothing is
// selected); the wrapped text stays selected.
export function wrapSelection(text: string, start: number, end: number, marker: string): Edit {
  const inner = start === end ? translate("texto") : text.slice(start, end);
  const next = text.slice(0, start) + marker + inner + marker + text.slice(end);
  return { text: next, start: start + marker.length, end: start + marker.length + inner.length };
}

export type LinePrefix = "h1" | "h2" | "bullet" | "numbered" | "task" | "quote";

const PREFIX: Record<Exclude<LinePrefix, "numbered">, string> = { h1: "# ", h2: "## ", bullet: "- ", task: "- [ ] ", quote: "> " };
// Any heading, task, bullet, number or quote marker at a line's start.
const ANY_MARKER = /^(#{1,6}\s+|[-*+]\s+\[[ xX]\]\s+|[-*+]\s+|\d+[.)]\s+|>\s?)/;

function lineBounds(text: string, start: number, end: number): [number, number] {
  const from = text.lastIndexOf("\n", start - 1) + 1;
  // A selection that ends just after a line feed does not touch the next line.
  const last = end > start && text[end - 1] === "\n" ? end - 1 : end;
  const nl = text.indexOf("\n", last);
  return [from, nl === -1 ? text.length : nl];
}

// Puts `kind`'s marker on every line the selection touches, or takes it off
// when every one of them already has it; the touched lines stay selected.
export function prefixLines(text: string, start: number, end: number, kind: LinePrefix): Edit {
  const [from, to] = lineBounds(text, start, end);
  const lines = text.slice(from, to).split("\n");
  const has = (line: string) => (kind === "numbered" ? /^\d+[.)]\s/.test(line) : line.startsWith(PREFIX[kind]) && (kind !== "bullet" || !/^- \[[ xX]\] /.test(line)));
  const marker = (i: number) => (kind === "numbered" ? `${i + 1}. ` : PREFIX[kind]);
  const every = lines.every(has);
  const out = lines.map((line, i) => {
    if (every) return kind === "numbered" ? line.replace(/^\d+[.)]\s+/, "") : line.slice(PREFIX[kind].length);
    return marker(i) + line.replace(ANY_MARKER, "");
  });
  const block = out.join("\n");
  return { text: text.slice(0, from) + block + text.slice(to), start: from, end: from + block.length };
}

// "Link": an address selected becomes a link with the text "link" selected;
// otherwise the selection (or "texto do link") becomes the text of a link
// to https:// to fill in, which is selected.
export function makeLink(text: string, start: number, end: number): Edit {
  const selected = text.slice(start, end);
  if (/^https?:\/\/\S+$/.test(selected)) {
    const word = "link";
    const next = text.slice(0, start) + `[${word}](${selected})` + text.slice(end);
    return { text: next, start: start + 1, end: start + 1 + word.length };
  }
  const label = selected || translate("texto do link");
  const inserted = `[${label}](https://)`;
  const at = start + label.length + 3;
  return { text: text.slice(0, start) + inserted + text.slice(end), start: at, end: at + "https://".length };
}

// "Linha": a blank line, "---" and a blank line at the cursor.
export function insertRule(text: string, start: number, end: number): Edit {
  const inserted = "\n\n---\n\n";
  const at = start + inserted.length;
  return { text: text.slice(0, start) + inserted + text.slice(end), start: at, end: at };
}

// Enter at the end of a list line: an empty item ends the list (its marker
// goes); otherwise the next line starts with the same indentation and the
// next marker. Null when Enter is an ordinary line break here.
export function continueList(text: string, start: number, end: number): Edit | null {
  if (start !== end) return null;
  const lineEnd = text.indexOf("\n", start);
  if (lineEnd !== -1 && lineEnd !== start) return null; // not at the line's end
  const from = text.lastIndexOf("\n", start - 1) + 1;
  const line = text.slice(from, start);
  const m = /^(\s*)(?:([-*])\s+(\[[ xX]\]\s+)?|(\d+)([.)])\s+)(.*)$/.exec(line);
  if (!m) return null;
  const [, indent, bullet, task, number, delim, rest] = m;
  if (rest.trim() === "") {
    const next = text.slice(0, from) + text.slice(start);
    return { text: next, start: from, end: from };
  }
  const marker = bullet ? `${bullet} ${task ? "[ ] " : ""}` : `${Number(number) + 1}${delim} `;
  const inserted = "\n" + indent + marker;
  const at = start + inserted.length;
  return { text: text.slice(0, start) + inserted + text.slice(end), start: at, end: at };
}

// Ticks or unticks the task on source line `line` (0-based).
export function toggleTask(text: string, line: number): string {
  const lines = text.split("\n");
  const l = lines[line];
  if (l === undefined) return text;
  const m = /^(\s*(?:[-*+]|\d+[.)])\s+)\[([ xX])\]/.exec(l);
  if (!m) return text;
  const mark = m[2] === " " ? "x" : " ";
  lines[line] = m[1] + "[" + mark + "]" + l.slice(m[0].length);
  return lines.join("\n");
}
