// The Drive search box with its suggestions: matching items and the search
// choices while typing; recent searches and the tip while empty.
import { useDeferredValue, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { translate } from "../i18n/i18n";
import { Icon, ItemIcon } from "../drive/icons";
import { displayName, type DriveItem } from "../drive/model";
import { forget, parseRecent } from "../drive/recent";
import { simpleSearch, type DriveIndex } from "../drive/views";
import { getPref, setPref } from "../settings/settings";

export function SearchBox(props: {
  index: DriveIndex | null;
  placeholder: string;
  value: string;
  setValue: (v: string) => void;
  inputRef: RefObject<HTMLInputElement | null>;
  folderName: string | null; // the folder the user is in, when inside one
  suggestions: boolean;
  onSearch: (text: string, here: boolean) => void;
  onOpenItem: (item: DriveItem) => void;
  onClear: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [recent, setRecent] = useState<string[]>([]);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typed = useDeferredValue(props.value.trim());

  useEffect(() => {
    if (open) void getPref("drive.recent").then((v) => setRecent(parseRecent(v)));
  }, [open]);

  const items = useMemo(() => (props.index && typed ? simpleSearch(props.index, typed).slice(0, 6) : []), [props.index, typed]);

  const saveRecent = (list: string[]) => {
    setRecent(list);
    void setPref("drive.recent", list.length ? JSON.stringify(list) : null).catch(() => undefined);
  };

  const choose = (fn: () => void) => {
    setOpen(false);
    fn();
  };

  const show = open && props.suggestions;
  return (
    <form
      className="search"
      role="search"
      onSubmit={(e) => {
        e.preventDefault();
        setOpen(false);
        props.onSearch(props.value, false);
      }}
    >
      <Icon name="search" />
      <input
        ref={props.inputRef}
        type="search"
        value={props.value}
        placeholder={props.placeholder}
        aria-label={props.placeholder}
        aria-expanded={show}
        autoComplete="off"
        onChange={(e) => {
          props.setValue(e.target.value);
          setOpen(true);
        }}
        onFocus={() => {
          if (closeTimer.current) clearTimeout(closeTimer.current);
          setOpen(true);
        }}
        onBlur={() => {
          closeTimer.current = setTimeout(() => setOpen(false), 150);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            if (show) setOpen(false);
            else (e.currentTarget as HTMLInputElement).blur();
          }
        }}
      />
      {props.value && (
        <button type="button" className="icon-btn small" aria-label={translate("Limpar pesquisa")} title={translate("Limpar pesquisa")} onClick={props.onClear}>
          <Icon name="close" />
        </button>
      )}
      {show && (
        <div className="suggestions" role="listbox" onMouseDown={(e) => e.preventDefault()}>
          {typed ? (
            <>
              {items.map((item) => (
                <button type="button" key={item.id} role="option" className="suggestion" onClick={() => choose(() => props.onOpenItem(item))}>
                  <ItemIcon item={item} />
                  <span className="item-name">{displayName(item)}</span>
                  <span className="muted kind">{translate(item.kind === "folder" ? "Pasta" : "Arquivo")}</span>
                </button>
              ))}
              {props.folderName !== null && (
                <button type="button" role="option" className="suggestion action" onClick={() => choose(() => props.onSearch(typed, true))}>
                  <Icon name="search" />
                  {translate("Pesquisar “{0}” só em “{1}”", typed, props.folderName)}
                </button>
              )}
              <button type="button" role="option" className="suggestion action" onClick={() => choose(() => props.onSearch(typed, false))}>
                <Icon name="search" />
                {props.folderName !== null ? translate("Pesquisar “{0}” em todo o Drive", typed) : translate("Ver todos os resultados de “{0}”", typed)}
              </button>
            </>
          ) : (
            <>
              {recent.length > 0 && (
                <div className="suggest-head">
                  <span>{translate("Pesquisas recentes")}</span>
                  <button type="button" className="btn link" onClick={() => saveRecent([])}>
                    {translate("Limpar tudo")}
                  </button>
                </div>
              )}
              {recent.map((text) => (
                <div key={text} className="suggestion recent">
                  <button type="button" role="option" className="recent-text" onClick={() => choose(() => props.onSearch(text, false))}>
                    <Icon name="clock" />
                    <span className="item-name">{text}</span>
                  </button>
                  <button type="button" className="icon-btn small" title={translate("Editar pesquisa")} aria-label={translate("Editar pesquisa")} onClick={() => props.setValue(text)}>
                    <Icon name="up" />
                  </button>
                  <button type="button" className="icon-btn small" title={translate("Apagar do histórico")} aria-label={translate("Apagar do histórico")} onClick={() => saveRecent(forget(recent, text))}>
                    <Icon name="close" />
                  </button>
                </div>
              ))}
              <p className="tip">{translate("Dica: \"frase exata\", -palavra para excluir, .pdf para a extensão")}</p>
            </>
          )}
        </div>
      )}
    </form>
  );
}
