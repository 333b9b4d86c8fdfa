// The full-window note editor: the text saves itself into Telegram (see
// NoteSaver), Markdown notes have a formatting bar and a rendered view, and
// the title renames the file. Opened through openNote(); NoteHost shows it.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { call, callBytes } from "../bridge/client";
import { actions } from "../drive/client";
import type { DriveItem } from "../drive/model";
import { translate, tx } from "../i18n/i18n";
import { notify } from "../shell/services";
import {
  continueList,
  footLine,
  insertRule,
  isMarkdownName,
  makeLink,
  NoteSaver,
  openingMode,
  prefixLines,
  renamedTo,
  splitTitle,
  STATUS_TEXT,
  textOfContent,
  toggleTask,
  wrapSelection,
  type Edit,
  type LinePrefix,
  type NoteStatus,
} from "./editor";
import { renderMarkdown } from "./markdown";

type Listener = (item: DriveItem | null) => void;
const listeners = new Set<Listener>();

export function openNote(item: DriveItem): void {
  listeners.forEach((l) => l(item));
}

export function NoteHost() {
  const [item, setItem] = useState<DriveItem | null>(null);
  useEffect(() => {
    const l: Listener = (i) => setItem(i);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  if (!item) return null;
  return <NoteEditor key={item.id} item={item} onClose={() => setItem(null)} />;
}

const WRAPS: [string, string, string][] = [
  [tx("Negrito (Ctrl+B)"), "**", "B"],
  [tx("Itálico (Ctrl+I)"), "*", "I"],
  [tx("Riscado"), "~~", "S"],
  [tx("Código"), "`", "</>"],
];
const PREFIXES: [string, LinePrefix, string][] = [
  [tx("Título"), "h1", "H1"],
  [tx("Subtítulo"), "h2", "H2"],
  [tx("Lista"), "bullet", "•"],
  [tx("Lista numerada"), "numbered", "1."],
  [tx("Lista de tarefas"), "task", "☐"],
  [tx("Citação"), "quote", "❝"],
];

export function NoteEditor(props: { item: DriveItem; onClose: () => void }) {
  const [item, setItem] = useState(props.item);
  const itemRef = useRef(props.item);
  itemRef.current = item;
  const markdown = isMarkdownName(item.name);
  const [text, setText] = useState("");
  const [status, setStatus] = useState<NoteStatus>("loading");
  const [mode, setMode] = useState<"edit" | "view">("edit");
  const [title, setTitle] = useState(splitTitle(props.item.name).title);
  const [failure, setFailure] = useState<string | null>(null);
  const saver = useRef<NoteSaver | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const pendingSelection = useRef<[number, number] | null>(null);

  useEffect(() => {
    let live = true;
    callBytes("viewer_file", { id: props.item.id })
      .then((blob) => blob.text())
      .then(
        (content) => {
          if (!live) return;
          const initial = textOfContent(content);
          const s = new NoteSaver(
            initial,
            async (t) => {
              const next = await call<DriveItem>("note_save", { id: itemRef.current.id, text: t });
              setItem((current) => ({ ...current, ...next, name: current.name }));
            },
            (e) => notify(translate("Não foi possível salvar a nota: {0}", e.message)),
          );
          s.onStatus(setStatus);
          saver.current = s;
          setText(initial);
          setStatus("saved");
          const m = openingMode(props.item.name, initial);
          setMode(m);
          if (m === "edit") requestAnimationFrame(() => box.current?.focus());
        },
        (e: Error) => {
          if (!live) return;
          setFailure(translate("Não foi possível abrir: {0}", e.message));
          setStatus("error");
        },
      );
    return () => {
      live = false;
      saver.current?.dispose();
    };
  }, [props.item.id, props.item.name]);

  // Closing the window with unsaved text: the system is asked to stay, and
  // the text is saved.
  useEffect(() => {
    const stay = (e: BeforeUnloadEvent) => {
      if (!saver.current?.unsaved && saver.current?.current !== "saving") return;
      e.preventDefault();
      e.returnValue = "";
      void saver.current?.saveNow();
    };
    window.addEventListener("beforeunload", stay);
    return () => window.removeEventListener("beforeunload", stay);
  }, []);

  useEffect(() => {
    const sel = pendingSelection.current;
    if (sel && box.current) {
      box.current.focus();
      box.current.setSelectionRange(sel[0], sel[1]);
      pendingSelection.current = null;
    }
  });

  const change = (next: string) => {
    setText(next);
    saver.current?.change(next);
  };
  const apply = (edit: Edit) => {
    pendingSelection.current = [edit.start, edit.end];
    change(edit.text);
  };
  const selection = (): [number, number] => {
    const el = box.current;
    return el ? [el.selectionStart, el.selectionEnd] : [text.length, text.length];
  };

  const close = useCallback(async () => {
    const s = saver.current;
    if (s) {
      await s.flush();
      // A save that failed keeps the editor open: closing would lose the text.
      if (s.unsaved) return;
    }
    props.onClose();
  }, [props]);

  const rename = async () => {
    const next = renamedTo(title, item.name);
    if (next === null) {
      setTitle(splitTitle(item.name).title);
      return;
    }
    try {
      await actions.apply({ action: "rename", ids: [item.id], name: next });
      setItem((current) => ({ ...current, name: next }));
      setTitle(splitTitle(next).title);
    } catch (e) {
      notify((e as Error).message);
      setTitle(splitTitle(item.name).title);
    }
  };

  const onKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key.toLowerCase() === "s") {
      e.preventDefault();
      void saver.current?.saveNow();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      void close();
    } else if (markdown && mode === "edit" && mod && (e.key.toLowerCase() === "b" || e.key.toLowerCase() === "i")) {
      e.preventDefault();
      const [start, end] = selection();
      apply(wrapSelection(text, start, end, e.key.toLowerCase() === "b" ? "**" : "*"));
    }
  };

  const onTextKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (!markdown || e.key !== "Enter" || e.shiftKey || e.ctrlKey || e.metaKey || e.altKey) return;
    const [start, end] = selection();
    const edit = continueList(text, start, end);
    if (!edit) return;
    e.preventDefault();
    apply(edit);
  };

  const ext = splitTitle(item.name).ext;
  const ready = status !== "loading" && failure === null;
  return (
    <div className="note-editor" role="dialog" aria-modal="true" aria-label={item.name} onKeyDown={onKey}>
      <header className="note-head">
        <button className="btn" onClick={() => void close()}>
          {translate("Voltar")}
        </button>
        <div className="note-title">
          <input
            className="text-input"
            aria-label={translate("Título da nota")}
            value={title}
            disabled={!ready}
            onChange={(e) => setTitle(e.target.value)}
            onBlur={() => void rename()}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                (e.target as HTMLInputElement).blur();
              }
            }}
          />
          <span className="note-ext muted">{ext}</span>
        </div>
        <span className={"note-status " + status} role="status">
          {translate(STATUS_TEXT[status])}
        </span>
        {markdown && ready && (
          <div className="note-modes" role="group">
            <button className={"btn" + (mode === "edit" ? " primary" : "")} aria-pressed={mode === "edit"} onClick={() => setMode("edit")}>
              {translate("Editar")}
            </button>
            <button className={"btn" + (mode === "view" ? " primary" : "")} aria-pressed={mode === "view"} onClick={() => setMode("view")}>
              {translate("Ver")}
            </button>
          </div>
        )}
      </header>
      {failure ? (
        <p className="note-failure error-line">{failure}</p>
      ) : (
        <>
          {markdown && mode === "edit" && ready && (
            <div className="note-toolbar" role="toolbar" aria-label={translate("Formatação")}>
              {WRAPS.map(([label, marker, glyph]) => (
                <button key={label} className="btn" title={translate(label)} aria-label={translate(label)} onMouseDown={(e) => e.preventDefault()} onClick={() => apply(wrapSelection(text, ...selection(), marker))}>
                  {glyph}
                </button>
              ))}
              {PREFIXES.map(([label, kind, glyph]) => (
                <button key={label} className="btn" title={translate(label)} aria-label={translate(label)} onMouseDown={(e) => e.preventDefault()} onClick={() => apply(prefixLines(text, ...selection(), kind))}>
                  {glyph}
                </button>
              ))}
              <button className="btn" title={translate("Link")} aria-label={translate("Link")} onMouseDown={(e) => e.preventDefault()} onClick={() => apply(makeLink(text, ...selection()))}>
                {translate("Link")}
              </button>
              <button className="btn" title={translate("Linha")} aria-label={translate("Linha")} onMouseDown={(e) => e.preventDefault()} onClick={() => apply(insertRule(text, ...selection()))}>
                —
              </button>
            </div>
          )}
          {mode === "view" && markdown ? (
            text.trim() === "" ? (
              <p className="note-view muted" onDoubleClick={() => setMode("edit")}>
                {translate("Nota vazia. Toque em Editar para escrever.")}
              </p>
            ) : (
              <div
                className="note-view markdown"
                onDoubleClick={(e) => {
                  if (!(e.target as HTMLElement).closest("a, input")) setMode("edit");
                }}
                onClick={(e) => {
                  const box = (e.target as HTMLElement).closest("input.task-box") as HTMLInputElement | null;
                  if (!box) return;
                  e.preventDefault();
                  change(toggleTask(text, Number(box.dataset.line)));
                }}
                dangerouslySetInnerHTML={{ __html: renderMarkdown(text) }}
              />
            )
          ) : (
            <textarea
              ref={box}
              className="note-text"
              aria-label={translate("Texto da nota")}
              value={text}
              disabled={!ready}
              placeholder={markdown ? translate("Escreva aqui. Use a barra acima para formatar (títulos, negrito, listas, tarefas…)") : translate("Escreva aqui…")}
              onChange={(e) => change(e.target.value)}
              onKeyDown={onTextKey}
            />
          )}
          <footer className="note-foot muted">{footLine(text, markdown)}</footer>
        </>
      )}
    </div>
  );
}
