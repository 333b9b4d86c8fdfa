// The Drive search box with its suggestions: the core's best matches (items,
// people, places) and the search choices while typing; recent searches, the
// tip and, in the narrow layout, type and shortcut searches while empty.
import { useDeferredValue, useEffect, useRef, useState, type RefObject } from "react";
import { translate, tx } from "../i18n/i18n";
import type { Row } from "../drive/client";
import { Marked, ItemName } from "../drive/highlight";
import { Icon, ItemIcon } from "../drive/icons";
import { useSuggestions } from "../drive/live";
import { clearSearches, forgetSearch, recentSearches } from "../drive/recent";
import { NO_FILTERS, type SearchFilters, type SearchGroup } from "../drive/views";

// Narrow layout, empty box: searches over the whole drive by one filter.
const TYPE_SEARCHES: [SearchGroup, string][] = [
  ["image", tx("Fotos")],
  ["pdf", tx("PDFs")],
  ["video", tx("Vídeos")],
  ["audio", tx("Áudio")],
  ["doc", tx("Documentos")],
  ["folder", tx("Pastas")],
];
const SHORTCUTS: [string, string, string, Partial<SearchFilters>][] = [
  ["clock", tx("Desta semana"), tx("Alterados nos últimos 7 dias"), { days: 7 }],
  ["big", tx("Arquivos grandes"), tx("Maiores que 1 GB"), { size: "xl" }],
  ["star", tx("Com estrela"), tx("Os que você marcou"), { starred: true }],
];

export function SearchBox(props: {
  ready: boolean; // the drive has loaded: suggestions can be asked for
  narrow: boolean;
  placeholder: string;
  value: string;
  setValue: (v: string) => void;
  inputRef: RefObject<HTMLInputElement | null>;
  folderName: string | null; // the folder the user is in, when inside one
  onSearch: (text: string, here: boolean) => void;
  onFilterSearch: (filters: SearchFilters) => void;
  onOpenItem: (item: Row) => void;
  onOpenPhotos: (page: string) => void; // "pessoa:<id>" or "lugar:<id>"
  onClear: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [recent, setRecent] = useState<string[]>([]);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typed = useDeferredValue(props.value.trim());

  useEffect(() => {
    if (open) void recentSearches().then(setRecent, () => undefined);
  }, [open]);

  const show = open && props.ready;
  const found = useSuggestions(typed, show);
  const items = typed && found ? found.items : [];

  const clearRecent = () => {
    setRecent([]);
    void clearSearches().catch(() => undefined);
  };
  const forgetRecent = (text: string) => {
    setRecent((list) => list.filter((x) => x !== text));
    void forgetSearch(text).then(setRecent, () => undefined);
  };

  const choose = (fn: () => void) => {
    setOpen(false);
    fn();
  };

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
        onClick={() => setOpen(true)}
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
                  <span className="item-name">
                    <ItemName item={item} />
                  </span>
                  <span className="muted kind">{translate(item.kind === "folder" ? "Pasta" : "Arquivo")}</span>
                </button>
              ))}
              {typed &&
                found?.people.map((p) => (
                  <button type="button" key={"p" + p.id} role="option" className="suggestion" onClick={() => choose(() => props.onOpenPhotos(`pessoa:${p.id}`))}>
                    <Icon name="person" />
                    <span className="item-name">
                      {translate("Fotos com")} <Marked text={p.name} ranges={p.highlight} />
                    </span>
                    <span className="muted kind">{translate("Pessoa")}</span>
                  </button>
                ))}
              {typed &&
                found?.places.map((p) => (
                  <button type="button" key={"l" + p.id} role="option" className="suggestion" onClick={() => choose(() => props.onOpenPhotos(`lugar:${p.id}`))}>
                    <Icon name="place" />
                    <span className="item-name">
                      {translate("Fotos em")} <Marked text={p.name} ranges={p.highlight} />
                    </span>
                    <span className="muted kind">{translate("Lugar")}</span>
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
                  <button type="button" className="btn link" onClick={() => clearRecent()}>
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
                  <button type="button" className="icon-btn small" title={translate("Apagar do histórico")} aria-label={translate("Apagar do histórico")} onClick={() => forgetRecent(text)}>
                    <Icon name="close" />
                  </button>
                </div>
              ))}
              {props.narrow && (
                <>
                  <div className="suggest-head">
                    <span>{translate("Procurar por tipo")}</span>
                  </div>
                  <div className="chip-row type-searches">
                    {TYPE_SEARCHES.map(([group, label]) => (
                      <button type="button" key={group} className="chip" onClick={() => choose(() => props.onFilterSearch({ ...NO_FILTERS, types: new Set([group]) }))}>
                        {translate(label)}
                      </button>
                    ))}
                  </div>
                  <div className="suggest-head">
                    <span>{translate("Atalhos")}</span>
                  </div>
                  {SHORTCUTS.map(([icon, title, text, filters]) => (
                    <button type="button" key={title} role="option" className="suggestion shortcut" onClick={() => choose(() => props.onFilterSearch({ ...NO_FILTERS, ...filters }))}>
                      <Icon name={icon} />
                      <span className="item-name">
                        {translate(title)} <span className="muted">{translate(text)}</span>
                      </span>
                    </button>
                  ))}
                </>
              )}
              <p className="tip">{translate("Dica: \"frase exata\", -palavra para excluir, .pdf para a extensão")}</p>
            </>
          )}
        </div>
      )}
    </form>
  );
}
