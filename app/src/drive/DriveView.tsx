// The Drive area's content: head row, chips, the list or grid of the current
// view with progressive rendering, selection, menus and empty states.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import type React from "react";
import type { Row } from "./client";
import { formatCount, formatDate, formatSize } from "../i18n/format";
import { translate, tx } from "../i18n/i18n";
import { Menu, type MenuState } from "../shell/Menu";
import { notify, openDialog } from "../shell/services";
import { FilterPanel } from "./FilterPanel";
import type { Location } from "../shell/routes";
import { deleteForever, download, dragMove, openFile, emptyTrash, menuFor, newFolder, newItemMenu, newTextFile, rename, restore, toggleStar, trash, undoLastAction, type ActionContext } from "./actions";
import { moveItems } from "./picker";
import { greeting } from "./home";
import { filesFromDrop, type UploadFile } from "./upload";
import { Icon, ItemIcon } from "./icons";
import { displayName, effectiveRole, fileKind, type DriveItem } from "./model";
import { ItemName } from "./highlight";
import { useItem, useViewRows } from "./live";
import { openWithSiblings } from "./siblings";
import { Thumb } from "./thumbs";
import { PhotoTextResults } from "./PhotoText";
import { navigationList, opensInViewer } from "../viewer/kinds";
import { isNoteFile } from "../notes/editor";
import { openNote } from "../notes/NoteEditor";
import { arrowSelect, clickSelect, selectAll, type Selection } from "./selection";
import {
  DEFAULT_SORT, filterCount, NO_CHIPS, NO_FILTERS, nextSort, viewRequest,
  type SearchFilters, type SearchGroup, type SearchSort, type ViewKind,
  type Chips, type Sort, type SortKey, type TypeChip,
} from "./views";

const FIRST_ROWS = 150;
const MORE_ROWS = 300;

const TYPE_CHIPS: [TypeChip, string][] = [
  ["folder", tx("Pastas")],
  ["doc*", tx("Documentos")],
  ["sheet", tx("Planilhas")],
  ["pdf", tx("PDFs")],
  ["image", tx("Fotos e imagens")],
  ["video", tx("Vídeos")],
  ["audio", tx("Áudio")],
  ["zip", tx("Compactados")],
];
const DATE_CHIPS: [number, string][] = [
  [1, tx("Hoje")],
  [7, tx("Últimos 7 dias")],
  [30, tx("Últimos 30 dias")],
  [365, tx("Este ano")],
];

const QUICK_TYPES: [SearchGroup, string][] = [
  ["image", tx("Fotos")],
  ["pdf", tx("PDFs")],
  ["video", tx("Vídeos")],
  ["audio", tx("Músicas")],
  ["doc", tx("Documentos")],
];
const SEARCH_SORTS: [SearchSort, string][] = [
  ["relevance", tx("Mais relevantes")],
  ["name", tx("Nome")],
  ["modified", tx("Mais recentes")],
  ["size", tx("Maiores")],
];

const SIZE_LABELS: Record<string, string> = { s: tx("Até 10 MB"), m: tx("10 MB a 100 MB"), l: tx("100 MB a 1 GB"), xl: tx("Mais de 1 GB") };
const DAY_LABELS: Record<number, string> = { 1: tx("Hoje"), 7: tx("7 dias"), 30: tx("30 dias"), 365: tx("Este ano") };

// The filters beyond the quick type chips, each with what removes it.
function activeFilterChips(f: SearchFilters): [string, Partial<SearchFilters>][] {
  const out: [string, Partial<SearchFilters>][] = [];
  const quick = new Set(QUICK_TYPES.map(([g]) => g));
  const others = [...f.types].filter((t) => !quick.has(t));
  if (others.length) out.push([translate("Outros tipos ({0})", others.length), { types: new Set([...f.types].filter((t) => quick.has(t))) }]);
  if (f.period) out.push([`${formatDate(f.period.from)} – ${formatDate(f.period.to)}`, { period: null, days: null }]);
  else if (f.days) out.push([translate(DAY_LABELS[f.days] ?? "Data"), { days: null }]);
  if (f.size) out.push([translate(SIZE_LABELS[f.size]), { size: null }]);
  if (f.starred) out.push([translate("Com estrela"), { starred: false }]);
  if (f.offline) out.push([translate("Offline"), { offline: false }]);
  if (f.trash) out.push([translate("Na lixeira"), { trash: false }]);
  return out;
}

const EMPTY: Record<string, [string, string]> = {
  drive: [tx("Seu espaço começa aqui"), tx("Envie arquivos ou solte-os nesta janela. Tudo fica guardado no seu canal privado do Telegram.")],
  recent: [tx("Nenhum arquivo recente"), tx("Os arquivos que você enviar ou alterar aparecem aqui.")],
  starred: [tx("Nada com estrela"), tx("Adicione estrelas aos itens que você quer encontrar rápido.")],
  trash: [tx("A lixeira está vazia"), tx("Os itens excluídos ficam aqui por 30 dias.")],
  offline: [
    tx("Nada offline ainda"),
    tx("No menu ⋮ de um arquivo, pasta, música, álbum ou playlist, escolha “Disponibilizar offline”. Fica guardado neste aparelho para abrir sem internet."),
  ],
};

export interface DriveViewProps {
  location: Location;
  ready: boolean; // the core answered for the drive at least once
  usedBytes: number; // the drive's files, as the side bar shows them
  version: number; // the item list's publication; a new one refreshes the rows
  presetSeq?: number; // a search by filters alone was asked for …
  takePreset?: () => SearchFilters | null; // … and these are its filters (given once)
  syncing: boolean;
  layout: "list" | "grid";
  setLayout: (l: "list" | "grid") => void;
  wide: boolean;
  showSpecialInRoot: boolean;
  selection: Selection;
  setSelection: (s: Selection) => void;
  navigate: (l: Location) => void;
  detailsOpen: boolean;
  toggleDetails: () => void;
  upload: () => void;
  narrow?: boolean;
  accountName?: string;
  searchWithin?: string | null;
  searchFolder?: { id: string; name: string } | null; // where the search started, when not the top level
  setSearchHere?: (here: boolean) => void;
  uploadEntries?: (entries: UploadFile[], folder: string) => void;
  // Shown between the head and the rows (the offline view's status).
  banner?: ReactNode;
}

export function viewTitle(location: Location, folderName: string | null): string {
  switch (location.section) {
    case "recent":
      return translate("Recentes");
    case "starred":
      return translate("Com estrela");
    case "trash":
      return translate("Lixeira");
    case "offline":
      return translate("Arquivos offline");
    case "search":
      return location.query ? translate("Resultados para “{0}”", location.query) : translate("Resultados da pesquisa");
    case "drive":
      return folderName ? displayName({ name: folderName }) : translate("Meu Drive");
    default:
      return translate("Meu Drive");
  }
}

export function DriveView(props: DriveViewProps) {
  const { location, selection, setSelection } = props;
  const [sort, setSort] = useState<Sort>(DEFAULT_SORT);
  const [chips, setChips] = useState<Chips>({ type: null, days: null });
  const [filters, setFilters] = useState<SearchFilters>(NO_FILTERS);
  const [searchSort, setSearchSort] = useState<SearchSort>("relevance");
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [shownRows, setShownRows] = useState({ key: "", n: FIRST_ROWS });
  const scroller = useRef<HTMLDivElement>(null);
  // The row the keyboard is on (arrow keys, and the last row clicked).
  const [cursor, setCursor] = useState<string | null>(null);
  const sentinel = useRef<HTMLDivElement>(null);

  const section = location.section;
  const folderSection = section === "drive";
  const inTrash = section === "trash";

  useEffect(() => {
    setChips({ type: null, days: null });
    if (section !== "search") {
      setFilters(NO_FILTERS);
      setSearchSort("relevance");
    }
    scroller.current?.scrollTo(0, 0);
  }, [section, location.folder, location.query]);
  useEffect(() => {
    if (section !== "search") return;
    const preset = props.takePreset?.();
    if (preset) setFilters(preset);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.presetSeq, section]);

  const listed = section === "drive" || section === "recent" || section === "starred" || section === "trash" || section === "offline" || section === "search";
  const request = useMemo(
    () =>
      listed
        ? viewRequest({
            section: section as ViewKind,
            folder: location.folder,
            sort,
            chips,
            query: location.query,
            filters,
            searchSort,
            within: props.searchWithin ?? null,
          })
        : null,
    [listed, section, location.folder, location.query, sort, chips, filters, searchSort, props.searchWithin],
  );
  // Rendered rows: 150 at first, 300 more as the end nears; a new question
  // starts again at 150.
  const requestId = request ? JSON.stringify(request) : "";
  const limit = shownRows.key === requestId ? shownRows.n : FIRST_ROWS;
  const setLimit = (grow: (n: number) => number) => setShownRows((s) => ({ key: requestId, n: grow(s.key === requestId ? s.n : FIRST_ROWS) }));
  const view = useViewRows(request, limit, props.version, section === "search");
  // The open folder's own row, for its menu on the last breadcrumb.
  const openFolder = useItem(folderSection && location.folder !== "root" ? location.folder : null, props.version);
  // Automatic folders stay out of the top level when the setting says so.
  const hideAutomatic = section === "drive" && location.folder === "root" && !props.showSpecialInRoot;
  // The core reads the setting itself; a change asks again.
  const reload = view.reload;
  const firstSetting = useRef(props.showSpecialInRoot);
  useEffect(() => {
    if (firstSetting.current !== props.showSpecialInRoot) reload();
    firstSetting.current = props.showSpecialInRoot;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.showSpecialInRoot]);
  const rows = useMemo<Row[]>(() => (hideAutomatic ? view.rows.filter((r) => !effectiveRole(r)) : view.rows), [view.rows, hideAutomatic]);
  const total = view.total === null ? null : view.total - (view.rows.length - rows.length);
  const loading = view.total === null;

  // A folder deleted elsewhere sends the user back to the top level. Only
  // one seen here before: a folder just made (the vault's, one made by a
  // command) may reach the core's views a moment after the page opens it.
  const seenFolder = useRef<string | null>(null);
  useEffect(() => {
    if (!view.folder || view.folder.id !== location.folder) return;
    if (view.folder.exists) {
      seenFolder.current = view.folder.id;
    } else if (section === "drive" && !props.syncing && seenFolder.current === view.folder.id) {
      props.navigate({ section: "drive", folder: "root", query: "" });
    }
  }, [section, props.syncing, view.folder, location.folder, props.navigate]);

  const order = useMemo(() => rows.map((r) => r.id), [rows]);

  // Grows the rendered rows when the end comes within 1,500 px of view.
  // Only once the rows asked for have arrived: until then the end of the
  // list stays in view and would keep asking for more.
  const more = view.total !== null && limit < view.total && view.rows.length >= limit;
  useEffect(() => {
    const el = sentinel.current;
    if (!el || !more) return;
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setLimit((l) => l + MORE_ROWS);
      },
      { root: scroller.current, rootMargin: "0px 0px 1500px 0px" },
    );
    io.observe(el);
    return () => io.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [limit, more, requestId]);

  const selected = useMemo(() => rows.filter((r) => selection.ids.has(r.id)), [rows, selection]);
  const requestIdRef = useRef(requestId);
  requestIdRef.current = requestId;
  const clear = useCallback(() => setSelection({ ids: new Set(), anchor: null }), [setSelection]);

  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const open = useCallback(
    (item: DriveItem) => {
      if (inTrash) return notify(translate("Restaure o item para abrir."));
      if (item.kind === "folder") return props.navigate({ section: "drive", folder: item.id, query: "" });
      // Notes open in the editor; files that can be shown here open inside
      // the app; vault contents and other kinds go to the computer's programs.
      if (isNoteFile(item)) return openNote(item);
      if (opensInViewer(item)) {
        const shown = rowsRef.current;
        void openWithSiblings(item, navigationList(shown), shown);
        return;
      }
      void openFile(item);
    },
    [inTrash, props.navigate],
  );

  const ctx: ActionContext | null = props.ready
    ? {
        inTrash,
        folderView: folderSection,
        wide: props.wide,
        folder: location.folder,
        open,
        showLocation: (item) => props.navigate({ section: "drive", folder: item.parentId, query: "" }),
        showDetails: () => !props.detailsOpen && props.toggleDetails(),
        clearSelection: clear,
      }
    : null;

  // Keys: Ctrl+A, Ctrl+Z, Escape, Delete, F2, Enter — only when focus is not in a
  // text field and no dialog or menu is open.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
      if (document.querySelector(".overlay, .menu") || !props.ready) return;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
        e.preventDefault();
        // What is held now at once, then every row of the view.
        setSelection(selectAll(order));
        if (view.total !== null && view.rows.length < view.total) {
          const asked = requestId;
          void view.all().then((all) => {
            if (asked === requestIdRef.current) setSelection(selectAll((hideAutomatic ? all.filter((r) => !effectiveRole(r)) : all).map((r) => r.id)));
          });
        }
      } else if ((e.key === "ArrowDown" || e.key === "ArrowUp") && !e.ctrlKey && !e.metaKey && !e.altKey) {
        // The rows on screen, in view order: one step, Shift extends.
        e.preventDefault();
        const shown = order.slice(0, limit);
        const moved = arrowSelect(selection, cursor, e.key === "ArrowDown" ? 1 : -1, e.shiftKey, shown);
        setSelection(moved.selection);
        setCursor(moved.current);
        if (moved.current) scroller.current?.querySelector<HTMLElement>(`[data-id="${CSS.escape(moved.current)}"]`)?.focus();
      } else if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === "z") {
        if (undoLastAction()) e.preventDefault();
      } else if (e.key === "Escape") {
        clear();
      } else if (e.key === "Delete" && selected.length) {
        e.preventDefault();
        if (inTrash) void deleteForever(selected, clear);
        else void trash(selected, clear);
      } else if (e.key === "F2" && selected.length === 1 && !inTrash) {
        e.preventDefault();
        void rename(selected[0]);
      } else if (e.key === "Enter" && selected.length === 1) {
        e.preventDefault();
        open(selected[0]);
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [props.ready, order, selected, inTrash, open, clear, setSelection, view, requestId, hideAutomatic, selection, cursor, limit]);

  // Touch: a press of 450 ms starts selection mode; while in it, taps
  // toggle items.
  const press = useRef<{ timer: ReturnType<typeof setTimeout> | null; touch: boolean; fired: boolean }>({ timer: null, touch: false, fired: false });
  const onRowPointerDown = (e: React.PointerEvent, item: DriveItem) => {
    press.current.touch = e.pointerType === "touch";
    press.current.fired = false;
    if (!press.current.touch) return;
    if (press.current.timer) clearTimeout(press.current.timer);
    press.current.timer = setTimeout(() => {
      press.current.fired = true;
      setSelection(clickSelect(selection, item.id, { ctrl: true }, order));
    }, 450);
  };
  const cancelPress = () => {
    if (press.current.timer) clearTimeout(press.current.timer);
    press.current.timer = null;
  };
  const onRowClick = (e: ReactMouseEvent, item: DriveItem) => {
    e.stopPropagation();
    cancelPress();
    if (press.current.touch) {
      if (press.current.fired) return;
      if (selection.ids.size > 0) setSelection(clickSelect(selection, item.id, { ctrl: true }, order));
      else open(item);
      return;
    }
    setSelection(clickSelect(selection, item.id, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }, order));
    setCursor(item.id);
  };
  const touch = { onPointerDown: onRowPointerDown, onPointerCancel: cancelPress, onPointerMove: (e: React.PointerEvent) => e.pointerType === "touch" && Math.abs(e.movementY) > 4 && cancelPress() };

  const onContext = (e: ReactMouseEvent, item: DriveItem) => {
    e.preventDefault();
    e.stopPropagation();
    let targets: DriveItem[] = selected;
    if (!selection.ids.has(item.id)) {
      setSelection({ ids: new Set([item.id]), anchor: item.id });
      targets = [item];
    }
    if (!ctx) return;
    setMenu({
      x: e.clientX,
      y: e.clientY,
      title: targets.length === 1 ? displayName(targets[0]) : `${targets.length} ${translate("itens")}`,
      entries: menuFor(ctx, targets),
    });
  };

  const moreActions = (e: ReactMouseEvent, item: DriveItem) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    onContext({ ...e, clientX: r.left, clientY: r.bottom, preventDefault: () => e.preventDefault(), stopPropagation: () => e.stopPropagation() } as ReactMouseEvent, item);
  };

  // Dragging items carries their ids; only folders take them.
  const INTERNAL = "application/x-vantor";
  const dragStart = (e: React.DragEvent, item: DriveItem) => {
    const ids = selection.ids.has(item.id) ? [...selection.ids] : [item.id];
    e.dataTransfer.setData(INTERNAL, JSON.stringify(ids));
    e.dataTransfer.effectAllowed = "move";
  };
  const dropOn = (e: React.DragEvent, target: DriveItem) => {
    if (target.kind !== "folder" || inTrash || !e.dataTransfer.types.includes(INTERNAL)) return;
    e.preventDefault();
    e.stopPropagation();
    let ids: string[] = [];
    try {
      ids = JSON.parse(e.dataTransfer.getData(INTERNAL));
    } catch {
      return;
    }
    // Dropping an item onto itself is no move; the core decides the rest
    // (items already there, a folder into its own tree, unique names).
    if (!Array.isArray(ids) || ids.includes(target.id)) return;
    void dragMove(ids, target.id, clear);
  };
  const dragOverItem = (e: React.DragEvent, target: DriveItem) => {
    if (target.kind === "folder" && !inTrash && e.dataTransfer.types.includes(INTERNAL)) {
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
    }
  };
  const dnd = { onDragStart: dragStart, onDropItem: dropOn, onDragOverItem: dragOverItem, touch };

  // Files dragged in from the system upload into the folder shown.
  const [dropHint, setDropHint] = useState(false);
  const uploadTarget = folderSection ? location.folder : "root";
  const externalDrag = (e: React.DragEvent) => e.dataTransfer.types.includes("Files") && !e.dataTransfer.types.includes(INTERNAL);
  const dropZone = inTrash
    ? {}
    : {
        onDragOver: (e: React.DragEvent) => {
          if (!externalDrag(e)) return;
          e.preventDefault();
          setDropHint(true);
        },
        onDragLeave: (e: React.DragEvent) => {
          if (e.currentTarget === e.target) setDropHint(false);
        },
        onDrop: (e: React.DragEvent) => {
          setDropHint(false);
          if (!externalDrag(e)) return;
          e.preventDefault();
          // The entries must be taken before the event ends.
          void filesFromDrop(e.dataTransfer).then((list) => list.length && props.uploadEntries?.(list, uploadTarget));
        },
      };

  // The head's menu: what can be made here and, on a folder's last
  // breadcrumb, that folder's own actions (without "Abrir": it is open).
  const newMenuAt = (x: number, y: number, withFolderActions = false) => {
    if (!props.ready) return;
    const folderId = folderSection ? location.folder : "root";
    const entries = newItemMenu({ folder: folderId, upload: props.upload });
    const folder = withFolderActions && openFolder?.id === folderId ? openFolder : undefined;
    if (folder && ctx) entries.push(...menuFor(ctx, [folder]).filter((m) => m.label !== translate("Abrir")));
    setMenu({ x, y, entries });
  };

  // ---- head row ----
  const head = (
    <div className="head-row">
      {folderSection ? (
        <Breadcrumbs path={view.folder?.path ?? []} navigate={props.navigate} onNew={(x, y) => newMenuAt(x, y, true)} />
      ) : (
        <h1 className="view-title">{viewTitle(location, null)}</h1>
      )}
      <div className="head-tools">
        {inTrash && rows.length > 0 && (
          <button className="btn" onClick={() => void emptyTrash()}>
            {translate("Esvaziar lixeira")}
          </button>
        )}
        {props.wide && (
          <button className={"icon-btn" + (props.detailsOpen ? " on" : "")} title={translate("Detalhes")} aria-label={translate("Detalhes")} onClick={props.toggleDetails}>
            <Icon name="info" />
          </button>
        )}
      </div>
    </div>
  );

  const layoutSwitch = (
    <div className="layout-switch" role="group">
      <button className={props.layout === "list" ? "on" : ""} aria-pressed={props.layout === "list"} title={translate("Lista")} aria-label={translate("Lista")} onClick={() => props.setLayout("list")}>
        <Icon name="list" />
      </button>
      <button className={props.layout === "grid" ? "on" : ""} aria-pressed={props.layout === "grid"} title={translate("Grade")} aria-label={translate("Grade")} onClick={() => props.setLayout("grid")}>
        <Icon name="grid" />
      </button>
    </div>
  );

  const chipMenu = (e: ReactMouseEvent, kind: "type" | "date") => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const entries =
      kind === "type"
        ? [
            ...TYPE_CHIPS.map(([k, label]) => ({ label: translate(label), run: () => setChips((c) => ({ ...c, type: k })) })),
            ...(chips.type ? [{ label: translate("Qualquer tipo"), run: () => setChips((c) => ({ ...c, type: null })) }] : []),
          ]
        : [
            ...DATE_CHIPS.map(([d, label]) => ({ label: translate(label), run: () => setChips((c) => ({ ...c, days: d })) })),
            ...(chips.days ? [{ label: translate("Qualquer data"), run: () => setChips((c) => ({ ...c, days: null })) }] : []),
          ];
    setMenu({ x: r.left, y: r.bottom + 4, entries });
  };

  const typeLabel = chips.type ? translate(TYPE_CHIPS.find(([k]) => k === chips.type)![1]) : translate("Tipo");
  const dateLabel = chips.days ? translate(DATE_CHIPS.find(([d]) => d === chips.days)![1]) : translate("Modificação");
  const sortChip = () => {
    const cycle: SortKey[] = ["name", "modified", "size"];
    const key = cycle[(cycle.indexOf(sort.key) + 1) % cycle.length];
    setSort({ key, dir: key === "name" ? 1 : -1 });
  };
  const sortLabels: Record<SortKey, string> = { name: translate("Nome"), modified: translate("Modificado"), size: translate("Tamanho") };

  const toolbar = (
    <div className="chips">
      {folderSection && (
        <>
          <button className={"chip" + (chips.type ? " on" : "")} onClick={(e) => chipMenu(e, "type")}>
            {typeLabel} ▾
          </button>
          <button className={"chip" + (chips.days ? " on" : "")} onClick={(e) => chipMenu(e, "date")}>
            {dateLabel} ▾
          </button>
          {(chips.type || chips.days) && (
            <button className="chip link" onClick={() => setChips({ type: null, days: null })}>
              {translate("Limpar filtros")}
            </button>
          )}
        </>
      )}
      {section === "search" && props.searchFolder && (
        <button
          className={"chip" + (props.searchWithin ? " on" : "")}
          title={props.searchWithin ? translate("Pesquisar em todo o Drive") : translate("Pesquisar só nesta pasta")}
          onClick={() => props.setSearchHere?.(!props.searchWithin)}
        >
          {props.searchWithin ? translate("Em “{0}”", props.searchFolder.name) : translate("Todo o Drive")}
        </button>
      )}
      {section === "search" && request && (
        <button
          className={"chip" + (filterCount(filters) ? " on" : "")}
          onClick={() =>
            openDialog((close) => (
              <FilterPanel
                request={request!}
                folder={props.searchFolder ?? null}
                initial={filters}
                here={!!props.searchWithin}
                apply={(f, here) => {
                  setFilters(f);
                  props.setSearchHere?.(here);
                }}
                close={close}
              />
            ))
          }
        >
          {filterCount(filters) ? translate("Filtros ({0})", filterCount(filters)) : translate("Filtros")}
        </button>
      )}
      {section === "search" &&
        QUICK_TYPES.filter(([group]) => !props.narrow || !QUICK_TYPES.some(([g]) => filters.types.has(g)) || filters.types.has(group)).map(([group, label]) => (
          <button
            key={group}
            className={"chip" + (filters.types.has(group) ? " on" : "")}
            aria-pressed={filters.types.has(group)}
            onClick={() =>
              setFilters((f) => {
                const types = new Set(f.types);
                if (types.has(group)) types.delete(group);
                else types.add(group);
                return { ...f, types };
              })
            }
          >
            {translate(label)}
          </button>
        ))}
      {section === "search" &&
        activeFilterChips(filters).map(([label, without]) => (
          <button key={label} className="chip on removable" title={translate("Remover filtro")} onClick={() => setFilters((f) => ({ ...f, ...without }))}>
            {label} ✕
          </button>
        ))}
      {section === "search" && (
        <button
          className="chip"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenu({ x: r.left, y: r.bottom + 4, entries: SEARCH_SORTS.map(([k, label]) => ({ label: translate(label), run: () => setSearchSort(k) })) });
          }}
        >
          {translate(SEARCH_SORTS.find(([k]) => k === searchSort)![1])} ▾
        </button>
      )}
      {section === "search" && total !== null && (
        <span className="result-count">{total === 1 ? translate("1 resultado") : translate("{0} resultados", formatCount(total))}</span>
      )}
      <span className="spacer" />
      {props.layout === "grid" && section !== "recent" && section !== "search" && (
        <button className="chip" onClick={sortChip}>
          {sortLabels[sort.key]} {sort.dir === 1 ? "↑" : "↓"}
        </button>
      )}
      {(folderSection || inTrash || section === "starred" || section === "recent" || section === "search") && layoutSwitch}
    </div>
  );

  const selectionBar = ctx && selected.length > 0 && (
    <div className="selection-bar" role="toolbar" aria-label={translate("Seleção")}>
      <button className="icon-btn" aria-label={translate("Limpar seleção")} title={translate("Limpar seleção")} onClick={clear}>
        <Icon name="close" />
      </button>
      <span className="selection-count">{selected.length === 1 ? translate("1 item selecionado") : translate("{0} itens selecionados", formatCount(selected.length))}</span>
      {inTrash ? (
        <>
          <button className="btn" onClick={() => void restore(selected, clear)}>
            {translate("Restaurar")}
          </button>
          <button className="btn danger" onClick={() => void deleteForever(selected, clear)}>
            {translate("Excluir permanentemente")}
          </button>
        </>
      ) : (
        <>
          <button className="btn" onClick={() => void download(selected)}>
            {selected.length === 1 && selected[0].kind === "file" ? translate("Baixar") : translate("Baixar como .zip")}
          </button>
          <button className="btn" onClick={() => void moveItems(selected, clear)}>
            {translate("Mover")}
          </button>
          <button className="btn" onClick={() => void trash(selected, clear)}>
            {translate("Mover para a lixeira")}
          </button>
          <button className="btn" onClick={() => void toggleStar(selected)}>
            {translate("Estrela")}
          </button>
          <button
            className="icon-btn"
            aria-label={translate("Mais ações")}
            title={translate("Mais ações")}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenu({ x: r.left, y: r.bottom + 4, title: `${selected.length} ${translate("itens")}`, entries: menuFor(ctx, selected) });
            }}
          >
            <Icon name="more" />
          </button>
        </>
      )}
    </div>
  );

  // ---- body ----
  const rowsIn = (layout: "list" | "grid") => {
    const shown = rows.slice(0, limit);
    return layout === "list" ? (
      <ListRows
        rows={shown}
        selection={selection}
        current={cursor}
        sort={sort}
        sortable={section !== "recent" && section !== "search"}
        onSort={(k) => setSort(nextSort(sort, k))}
        showPlace={!folderSection}
        inTrash={inTrash}
        onClick={onRowClick}
        onOpen={open}
        onContext={onContext}
        onMore={moreActions}
        dnd={dnd}
      />
    ) : (
      <GridCards rows={shown} selection={selection} current={cursor} showPlace={!folderSection} onClick={onRowClick} onOpen={open} onContext={onContext} dnd={dnd} />
    );
  };
  let body;
  if (!props.ready && rows.length === 0) {
    body = <div className="empty-state"><p>{translate("Abrindo seu drive…")}</p></div>;
  } else if (props.narrow && folderSection && location.folder === "root" && !chips.type && !chips.days) {
    body = (
      <>
        <NarrowHome totalSize={props.usedBytes} version={props.version} accountName={props.accountName ?? ""} open={open} navigate={props.navigate} />
        {/* The home's files follow the list/grid switch like every view. */}
        {rows.length > 0 && rowsIn(props.layout)}
      </>
    );
  } else if (loading) {
    body = null;
  } else if (rows.length === 0 && view.error && !props.syncing) {
    body = (
      <div className="empty-state">
        <p>{translate("Não foi possível concluir: {0}", view.error.message)}</p>
      </div>
    );
  } else if (rows.length === 0) {
    body = <EmptyState section={section} query={location.query} chipsOn={!!(chips.type || chips.days)} syncing={props.syncing} folder={location.folder} upload={props.upload} />;
  } else {
    body = rowsIn(props.layout);
  }

  return (
    <div className="drive-view">
      {head}
      {inTrash && <div className="banner">{translate("Os itens na lixeira são excluídos para sempre depois de 30 dias.")}</div>}
      {props.banner}
      {selectionBar || toolbar}
      <div
        className={"rows-scroller" + (dropHint ? " dropping" : "")}
        ref={scroller}
        {...dropZone}
        onClick={() => selection.ids.size && clear()}
        onContextMenu={(e) => {
          if (folderSection && e.target === e.currentTarget) {
            e.preventDefault();
            newMenuAt(e.clientX, e.clientY);
          }
        }}
      >
        {section === "search" && location.query.trim() && (
          <PhotoTextResults
            query={location.query}
            version={props.version}
            open={open}
            openPhotos={(page) => props.navigate({ section: "photos", folder: page, query: "" })}
          />
        )}
        {body}
        {more && <div ref={sentinel} className="sentinel" />}
        {dropHint && (
          <div className="drop-hint">
            {translate("Solte para enviar para")} <b>{uploadTarget === "root" ? translate("Meu Drive") : displayName({ name: view.folder?.path.at(-1)?.name ?? "" })}</b>
          </div>
        )}
      </div>
      {menu && <Menu menu={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}

const RECENT_HOME = viewRequest({
  section: "recent", folder: "root", sort: DEFAULT_SORT, chips: NO_CHIPS, query: "", filters: NO_FILTERS, searchSort: "relevance", within: null,
});

function NarrowHome(props: { totalSize: number; version: number; accountName: string; open: (i: DriveItem) => void; navigate: (l: Location) => void }) {
  const recent = useViewRows(RECENT_HOME, 8, props.version).rows.slice(0, 8);
  return (
    <div className="home">
      <p className="greeting">{greeting(new Date().getHours(), props.accountName)}</p>
      <div className="status-card">
        <Icon name="check" />
        <div>
          <b>{translate("Tudo guardado")}</b>
          <div className="muted">{translate("{0} no seu Telegram", formatSize(props.totalSize))}</div>
        </div>
      </div>
      {recent.length > 0 && (
        <>
          <div className="home-head">
            <h3>{translate("Abertos recentemente")}</h3>
            <button className="btn link" onClick={() => props.navigate({ section: "recent", folder: "root", query: "" })}>
              {translate("Ver todos")}
            </button>
          </div>
          <div className="recent-strip">
            {recent.map((item) => (
              <button key={item.id} className="recent-card" onClick={() => props.open(item)}>
                <ItemIcon item={item} large />
                <span className="item-name">{displayName(item)}</span>
              </button>
            ))}
          </div>
        </>
      )}
    </div>
  );
}

// The folder's path from the top level down, as the core gives it.
function Breadcrumbs(props: { path: { id: string; name: string }[]; navigate: (l: Location) => void; onNew: (x: number, y: number) => void }) {
  const chain = props.path;
  const at = (e: ReactMouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    props.onNew(r.left, r.bottom + 4);
  };
  return (
    <nav className="crumbs" aria-label={translate("Meu Drive")}>
      <button className={"crumb" + (chain.length === 0 ? " last" : "")} onClick={(e) => (chain.length === 0 ? at(e) : props.navigate({ section: "drive", folder: "root", query: "" }))}>
        {translate("Meu Drive")}
        {chain.length === 0 && " ▾"}
      </button>
      {chain.map((f, i) => (
        <span key={f.id} className="crumb-wrap">
          <span className="crumb-sep">›</span>
          <button className={"crumb" + (i === chain.length - 1 ? " last" : "")} onClick={(e) => (i === chain.length - 1 ? at(e) : props.navigate({ section: "drive", folder: f.id, query: "" }))}>
            {displayName(f)}
            {i === chain.length - 1 && " ▾"}
          </button>
        </span>
      ))}
    </nav>
  );
}

function EmptyState(props: { section: string; query: string; chipsOn: boolean; syncing: boolean; folder: string; upload: () => void }) {
  if (props.syncing && props.section === "drive") {
    return <div className="empty-state"><p>{translate("Buscando seus arquivos no Telegram…")}</p></div>;
  }
  let title: string;
  let text: string;
  if (props.chipsOn) {
    title = translate("Nenhum item com esses filtros");
    text = translate("Tente outro tipo ou outra data.");
  } else if (props.section === "search") {
    title = translate("Nenhum resultado");
    text = props.query ? translate("Nada encontrado para \"{0}\".", props.query) : translate("Digite o que você procura.");
  } else {
    const [t, x] = EMPTY[props.section] ?? EMPTY.drive;
    title = translate(t);
    text = translate(x);
  }
  return (
    <div className="empty-state">
      <h2>{title}</h2>
      <p>{text}</p>
      {props.section === "drive" && !props.chipsOn && (
        <div className="empty-actions">
          <button className="btn primary" onClick={props.upload}>
            {translate("Enviar arquivos")}
          </button>
          <button className="btn" onClick={() => newFolder(props.folder)}>
            {translate("Criar pasta")}
          </button>
          <button className="btn" onClick={() => void newTextFile(props.folder, true)}>
            {translate("Nova nota")}
          </button>
        </div>
      )}
    </div>
  );
}

interface RowProps {
  rows: Row[];
  selection: Selection;
  // The row the keyboard is on: the one reached by Tab (the first when none).
  current?: string | null;
  showPlace: boolean;
  onClick: (e: ReactMouseEvent, item: DriveItem) => void;
  onOpen: (item: DriveItem) => void;
  onContext: (e: ReactMouseEvent, item: DriveItem) => void;
  dnd?: {
    onDragStart: (e: React.DragEvent, item: DriveItem) => void;
    onDropItem: (e: React.DragEvent, item: DriveItem) => void;
    onDragOverItem: (e: React.DragEvent, item: DriveItem) => void;
    touch: {
      onPointerDown: (e: React.PointerEvent, item: DriveItem) => void;
      onPointerCancel: () => void;
      onPointerMove: (e: React.PointerEvent) => void;
    };
  };
}

// One row takes part in the Tab order (the keyboard's row, else the
// first); the arrow keys move between rows.
function rowTab(props: RowProps, id: string): number {
  const current = props.current && props.rows.some((r) => r.id === props.current) ? props.current : props.rows[0]?.id;
  return id === current ? 0 : -1;
}

function dragProps(props: RowProps, item: DriveItem) {
  if (!props.dnd) return {};
  const d = props.dnd;
  return {
    draggable: true,
    onDragStart: (e: React.DragEvent) => d.onDragStart(e, item),
    onDragOver: (e: React.DragEvent) => d.onDragOverItem(e, item),
    onDrop: (e: React.DragEvent) => d.onDropItem(e, item),
    onPointerDown: (e: React.PointerEvent) => d.touch.onPointerDown(e, item),
    onPointerCancel: d.touch.onPointerCancel,
    onPointerMove: d.touch.onPointerMove,
  };
}

// The parent folder's name ("Meu Drive" at the top, which the core sends
// untranslated like every stored name).
function placeOf(item: Row): string {
  return item.location ? displayName({ name: item.location }) : translate("Meu Drive");
}

function sizeCell(item: Row): { text: string; title?: string } {
  if (item.kind === "file") return { text: formatSize(item.size) };
  const size = item.totalSize ?? 0;
  const count = item.fileCount ?? 0;
  if (count === 0) return { text: translate("Vazia"), title: translate("Pasta vazia") };
  return { text: formatSize(size), title: `${formatSize(size)} ${translate("em")} ${count} ${translate(count === 1 ? "arquivo" : "arquivos")}` };
}

function ListRows(props: RowProps & { sort: Sort; sortable: boolean; onSort: (k: SortKey) => void; inTrash: boolean; onMore: (e: ReactMouseEvent, item: DriveItem) => void }) {
  const headCell = (key: SortKey, label: string, cls: string) => (
    <div className={"cell " + cls} role="columnheader">
      {props.sortable ? (
        <button className="col-sort" onClick={() => props.onSort(key)}>
          {label}
          {props.sort.key === key && (props.sort.dir === 1 ? " ↑" : " ↓")}
        </button>
      ) : (
        label
      )}
    </div>
  );
  return (
    <div className={"list" + (props.showPlace ? " with-place" : "")} role="grid" aria-rowcount={props.rows.length}>
      <div className="row head" role="row">
        {headCell("name", translate("Nome"), "name")}
        {props.showPlace && <div className="cell place" role="columnheader">{translate("Local")}</div>}
        {headCell("modified", props.inTrash ? translate("Excluído em") : translate("Modificado"), "date")}
        {headCell("size", translate("Tamanho"), "size")}
        <div className="cell actions" />
      </div>
      {props.rows.map((item) => {
        const size = sizeCell(item);
        const selected = props.selection.ids.has(item.id);
        return (
          <div
            key={item.id}
            role="row"
            aria-selected={selected}
            className={"row" + (selected ? " selected" : "")}
            data-id={item.id}
            tabIndex={rowTab(props, item.id)}
            {...dragProps(props, item)}
            onClick={(e) => props.onClick(e, item)}
            onDoubleClick={() => props.onOpen(item)}
            onContextMenu={(e) => props.onContext(e, item)}
          >
            <div className="cell name">
              {item.hasThumb ? <Thumb id={item.id} className="row-thumb" fallback={<ItemIcon item={item} />} /> : <ItemIcon item={item} />}
              <span className="item-name">
                <ItemName item={item} />
              </span>
              {item.held && (
                <span className="mark held" title={translate("Disponível offline neste aparelho")} aria-label={translate("Disponível offline neste aparelho")}>
                  <Icon name="offline" />
                </span>
              )}
              {item.starred && <Icon name="star-filled" className="mark star" />}
              {item.totalParts > 1 && <span className="parts">{item.totalParts} {translate("partes")}</span>}
            </div>
            {props.showPlace && <div className="cell place">{placeOf(item)}</div>}
            <div className="cell date">{formatDate(props.inTrash ? item.trashedAt : item.modified)}</div>
            <div className="cell size" title={size.title}>
              {size.text}
            </div>
            <div className="cell actions">
              {!props.inTrash && (
                <button
                  className="icon-btn small star-toggle"
                  title={translate(item.starred ? "Remover estrela" : "Adicionar estrela")}
                  aria-label={translate(item.starred ? "Remover estrela" : "Adicionar estrela")}
                  onClick={(e) => {
                    e.stopPropagation();
                    void toggleStar([item]);
                  }}
                >
                  <Icon name={item.starred ? "star-filled" : "star"} />
                </button>
              )}
              <button
                className="icon-btn small"
                title={translate("Mais ações")}
                aria-label={translate("Mais ações")}
                onClick={(e) => {
                  e.stopPropagation();
                  props.onMore(e, item);
                }}
              >
                <Icon name="more" />
              </button>
            </div>
          </div>
        );
      })}
    </div>
  );
}

function GridCards(props: RowProps) {
  const folders = props.rows.filter((r) => r.kind === "folder");
  const files = props.rows.filter((r) => r.kind === "file");
  const card = (item: Row) => {
    const selected = props.selection.ids.has(item.id);
    return (
      <div
        key={item.id}
        data-id={item.id}
        {...dragProps(props, item)}
        className={"card " + item.kind + (selected ? " selected" : "")}
        aria-selected={selected}
        role="gridcell"
        tabIndex={rowTab(props, item.id)}
        onClick={(e) => props.onClick(e, item)}
        onDoubleClick={() => props.onOpen(item)}
        onContextMenu={(e) => props.onContext(e, item)}
      >
        {item.kind === "file" && (
          <div className="thumb">
            {item.hasThumb ? <Thumb id={item.id} className="thumb-img" fallback={<ItemIcon item={item} large />} /> : <ItemIcon item={item} large />}
            {item.hasThumb && fileKind(item) === "video" && <span className="play-mark" aria-hidden="true">▶</span>}
          </div>
        )}
        <div className="card-line">
          <ItemIcon item={item} />
          <span className="item-name">
            <ItemName item={item} />
          </span>
          {item.starred && <Icon name="star-filled" className="mark star" />}
        </div>
        {item.kind === "file" && (
          <div className="card-sub">
            {props.showPlace ? placeOf(item) : formatDate(item.modified)} · {formatSize(item.size)}
          </div>
        )}
      </div>
    );
  };
  return (
    <div className="grid" role="grid">
      {folders.length > 0 && <h3 className="grid-head">{translate("Pastas")}</h3>}
      {folders.length > 0 && <div className="cards folders">{folders.map(card)}</div>}
      {files.length > 0 && <h3 className="grid-head">{translate("Arquivos")}</h3>}
      {files.length > 0 && <div className="cards files">{files.map(card)}</div>}
    </div>
  );
}
