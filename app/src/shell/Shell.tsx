// The open application: side bar, top bar, the current area's content, the
// details panel, the toast line, the dialog slot and the transfer panel.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { formatDate, formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";
import { ViewerHost } from "../viewer/host";
import { isNoteFile } from "../notes/editor";
import { NoteHost, openNote } from "../notes/NoteEditor";
import { opensInViewer } from "../viewer/kinds";
import { openFile, roleNote, sizeText, newItemMenu } from "../drive/actions";
import { watchDrive, type DriveSummary } from "../drive/client";
import { useItem, useItems } from "../drive/live";
import { openWithSiblings } from "../drive/siblings";
import { uploadAll, withPaths } from "../drive/upload";
import { DriveView } from "../drive/DriveView";
import { OfflineStatus, useOfflineState } from "../drive/offline";
import { Icon, ItemIcon } from "../drive/icons";
import { displayName, kindLabel, type DriveItem } from "../drive/model";
import { EMPTY_SELECTION, type Selection } from "../drive/selection";
import type { SearchFilters } from "../drive/views";
import { PhotosApp } from "../photos/PhotosApp";
import { FoldersPage } from "../folders/FoldersPage";
import { MusicApp } from "../music/MusicApp";
import { PlayerBar } from "../music/PlayerBar";
import { SettingsPage } from "../settings/SettingsPage";
import { getPref, setPref } from "../settings/settings";
import { useSettings } from "../settings/useSettings";
import { TransferPanel } from "../transfers/TransferPanel";
import { confirmAction } from "./dialogs";
import { Menu, type MenuState } from "./Menu";
import { SearchBox } from "./SearchBox";
import { UpdateDialog } from "./UpdateDialog";
import { rememberSearch } from "../drive/recent";
import { areaOf, driveRoot, formatRoute, parseRoute, sameLocation, type Area, type Location } from "./routes";
import { closeToast, notify, onDialog, onToast, type DialogRender, type Toast } from "./services";
import { syncStatus } from "./status";
import { events } from "../bridge/client";
import { VaultPage, useVaultPresence, useVaultState } from "../vault/vault";
import { submitPhotoSearch } from "../photos/PhotoSearch";

export const NARROW_PX = 760;

function useWidth(): number {
  const [w, setW] = useState(window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

// The settings hook lives with the settings; the shell offers it as well.
export { useSettings };

export interface ShellProps {
  demo: boolean;
  accountName: string;
  version: string;
  onSignOut: () => void;
}

export function Shell(props: ShellProps) {
  const width = useWidth();
  const narrow = width <= NARROW_PX;
  const prefs = useSettings();
  const [location, setLocation] = useState<Location>(() => parseRoute(window.location.hash));
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const offlineState = useOfflineState();
  // The drive's summary (side bar, settings) and the list's publication;
  // views on screen ask again when the version moves.
  const [drive, setDrive] = useState<DriveSummary | null>(null);
  const version = drive?.version ?? -1;
  const vaultState = useVaultState();
  // The open folder as the core sees it (name, vault membership).
  const openFolder = useItem(location.section === "drive" && location.folder !== "root" ? location.folder : null, version);
  // Inside the vault: its page, its folder or a folder below it. Leaving
  // locks it. The vault's own folder is known from the core before the
  // item list holds it: a list a moment behind must not count as leaving.
  useVaultPresence(
    location.section === "vault" ||
      (location.section === "drive" && !!vaultState?.folder && location.folder === vaultState.folder) ||
      (!!openFolder && openFolder.id === location.folder && !!openFolder.inVault),
  );
  // Why the drive could not open, while the core tries again.
  const [syncError, setSyncError] = useState<string | null>(null);
  useEffect(() => {
    if (syncError) notify(translate("Erro ao sincronizar: {0}", translate(syncError)));
  }, [syncError]);
  const [deviceLayout, setDeviceLayout] = useState<"list" | "grid" | null>(null);
  // The listing waits for the device's layout choice, so it neither flashes
  // the other layout nor sizes its first rows for it.
  const [layoutKnown, setLayoutKnown] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [drawer, setDrawer] = useState(false);
  const [online, setOnline] = useState(navigator.onLine);
  const [coreGone, setCoreGone] = useState(events().coreGone);
  useEffect(() => events().onCoreGone(setCoreGone), []);
  const [searchText, setSearchText] = useState(location.section === "search" ? location.query : "");
  const [menu, setMenu] = useState<MenuState | null>(null);
  const areaMemory = useRef<Record<Area, Location>>({
    drive: driveRoot(),
    photos: { section: "photos", folder: "timeline", query: "" },
    music: { section: "music", folder: "home", query: "" },
  });
  const searchBox = useRef<HTMLInputElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  // ---- routing ----
  useEffect(() => {
    const on = () => {
      const loc = parseRoute(window.location.hash);
      setLocation(loc);
      setSelection(EMPTY_SELECTION);
      setSearchText(loc.section === "search" ? loc.query : "");
    };
    window.addEventListener("hashchange", on);
    return () => window.removeEventListener("hashchange", on);
  }, []);

  useEffect(() => {
    if (location.section !== "vault") areaMemory.current[areaOf(location.section)] = location;
  }, [location]);

  // A file chosen from the suggestions: shown here when it can be, among
  // the files of its folder, otherwise opened with the computer's program.
  const openItem = (item: DriveItem) => {
    if (isNoteFile(item)) return openNote(item);
    if (!opensInViewer(item)) return void openFile(item);
    void openWithSiblings(item, null);
  };
  const navigate = useCallback((loc: Location) => {
    const hash = formatRoute(loc);
    setSelection(EMPTY_SELECTION);
    setDrawer(false);
    if (window.location.hash === hash || (hash === "#/" && (window.location.hash === "" || window.location.hash === "#"))) {
      setLocation(loc);
    } else {
      window.location.hash = hash;
    }
  }, []);

  // In the search view the results follow the box as the user types, after
  // a short pause, without a history entry per keystroke; the text is
  // remembered only when submitted.
  useEffect(() => {
    if (location.section !== "search") return;
    const text = searchText.trim();
    if (text === "" || text === location.query) return;
    const timer = setTimeout(() => {
      const loc: Location = { section: "search", folder: "root", query: text };
      window.history.replaceState(null, "", formatRoute(loc));
      setLocation(loc);
    }, 250);
    return () => clearTimeout(timer);
  }, [searchText, location]);

  // Turning the music module off while in Music returns to the drive.
  useEffect(() => {
    if (!prefs.musicModule && location.section === "music") navigate(driveRoot());
  }, [prefs.musicModule, location.section, navigate]);

  // ---- data ----
  useEffect(
    () =>
      watchDrive(
        (s) => {
          setDrive(s);
          setSyncError(typeof s.error === "string" && s.error ? s.error : null);
        },
        (e) => notify(translate("Erro ao sincronizar: {0}", e.message)),
      ),
    [],
  );

  useEffect(() => {
    void getPref("layout")
      .then((v) => setDeviceLayout(v === "list" || v === "grid" ? v : null))
      .catch(() => undefined)
      .finally(() => setLayoutKnown(true));
    void getPref("details").then((v) => setDetailsOpen(v === "1"));
    const on = () => setOnline(navigator.onLine);
    window.addEventListener("online", on);
    window.addEventListener("offline", on);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", on);
    };
  }, []);

  // Changing the layout setting clears the device's own choice.
  const lastLayoutSetting = useRef(prefs.layout);
  useEffect(() => {
    if (lastLayoutSetting.current !== prefs.layout) {
      lastLayoutSetting.current = prefs.layout;
      setDeviceLayout(null);
      void setPref("layout", null).catch(() => undefined);
    }
  }, [prefs.layout]);

  const layout: "list" | "grid" = deviceLayout ?? (prefs.layout === "auto" ? (narrow ? "list" : "grid") : prefs.layout);
  const chooseLayout = (l: "list" | "grid") => {
    setDeviceLayout(l);
    void setPref("layout", l).catch(() => undefined);
  };
  const toggleDetails = () => {
    setDetailsOpen((open) => {
      void setPref("details", open ? "0" : "1").catch(() => undefined);
      return !open;
    });
  };

  // "/" focuses the search box when nothing else takes keys.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
      if (document.querySelector(".overlay")) return;
      if (e.key === "/") {
        e.preventDefault();
        searchBox.current?.focus();
      } else if (e.key === "Escape" && drawer) setDrawer(false);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [drawer]);

  // Narrow layout: a swipe from the left 32 px edge opens the drawer, a
  // swipe back closes it.
  useEffect(() => {
    if (!narrow) return;
    let start: { x: number; y: number; open: boolean } | null = null;
    const down = (e: TouchEvent) => {
      const t = e.touches[0];
      if (!t) return;
      if ((!drawer && t.clientX <= 32) || drawer) start = { x: t.clientX, y: t.clientY, open: drawer };
    };
    const up = (e: TouchEvent) => {
      const t = e.changedTouches[0];
      if (!start || !t) return;
      const dx = t.clientX - start.x;
      const dy = Math.abs(t.clientY - start.y);
      if (!start.open && dx > 60 && dx > dy) setDrawer(true);
      if (start.open && dx < -60 && -dx > dy) setDrawer(false);
      start = null;
    };
    window.addEventListener("touchstart", down, { passive: true });
    window.addEventListener("touchend", up, { passive: true });
    return () => {
      window.removeEventListener("touchstart", down);
      window.removeEventListener("touchend", up);
    };
  }, [narrow, drawer]);

  const area = areaOf(location.section);
  const switchArea = (a: Area) => navigate(areaMemory.current[a]);

  // The folder a search started from and whether it is limited to it.
  const searchScope = useRef<{ folder: string; here: boolean }>({ folder: "root", here: false });
  const [, setScopeTick] = useState(0);
  // Inside the search view only `here` changes, and never for the root.
  const setSearchHere = useCallback((here: boolean) => {
    if (searchScope.current.folder === "root" || searchScope.current.here === here) return;
    searchScope.current = { ...searchScope.current, here };
    setScopeTick((t) => t + 1);
  }, []);
  const inFolder = location.section === "drive" && location.folder !== "root";
  const startSearch = (raw: string, here: boolean) => {
    const text = raw.trim();
    if (text === "") {
      if (location.section === "search") {
        const f = searchScope.current.folder;
        navigate(f === "root" ? driveRoot() : { section: "drive", folder: f, query: "" });
      }
      return;
    }
    void rememberSearch(text).catch(() => undefined);
    if (location.section !== "search") {
      // A search started inside the vault covers the whole drive.
      const current = location.section === "drive" && openFolder?.id === location.folder ? openFolder : null;
      const folder = current && !current.inVault ? current.id : "root";
      searchScope.current = { folder, here: here && folder !== "root" };
    } else if (here !== searchScope.current.here && searchScope.current.folder !== "root") {
      searchScope.current = { ...searchScope.current, here };
    }
    navigate({ section: "search", folder: "root", query: text });
  };
  // A search by filters alone over the whole drive (narrow shortcuts). The
  // drive view takes the filters once when it shows the search.
  const preset = useRef<{ seq: number; filters: SearchFilters | null }>({ seq: 0, filters: null });
  const [presetSeq, setPresetSeq] = useState(0);
  const filterSearch = (filters: SearchFilters) => {
    searchScope.current = { folder: "root", here: false };
    preset.current = { seq: preset.current.seq + 1, filters };
    setPresetSeq(preset.current.seq);
    setSearchText("");
    navigate({ section: "search", folder: "root", query: "" });
  };
  const takePreset = useCallback(() => {
    const f = preset.current.filters;
    preset.current.filters = null;
    return f;
  }, []);

  const upload = () => fileInput.current?.click();
  const folderInput = useRef<HTMLInputElement>(null);
  const uploadFolder = () => folderInput.current?.click();
  const onFiles = (files: FileList | File[] | null, parent: string = currentFolder) => {
    if (!files || files.length === 0) return;
    void uploadAll(withPaths(Array.from(files)), parent);
  };

  const totalSize = drive?.usedBytes ?? 0;
  const syncing = drive === null || !!drive.syncing;
  const currentFolder = location.section === "drive" ? location.folder : "root";

  const openNewMenu = (x: number, y: number) => {
    if (!drive) return;
    setMenu({ x, y, entries: newItemMenu({ folder: currentFolder, upload, uploadFolder }) });
  };

  const accountMenu = (x: number, y: number) => {
    setMenu({
      x,
      y,
      entries: [
        { label: translate("{0} usados · espaço ilimitado", formatSize(totalSize)) },
        { label: translate("Arquivos offline"), run: () => navigate({ section: "offline", folder: "root", query: "" }) },
        { label: translate("Configurações"), run: () => navigate({ section: "settings", folder: "root", query: "" }) },
        {
          label: translate("Sair desta conta"),
          danger: true,
          run: async () => {
            const ok = await confirmAction({
              title: translate("Sair desta conta?"),
              text: translate("Seus arquivos continuam guardados no Telegram. Para usar o Pelagon de novo neste aparelho, basta entrar outra vez."),
              button: translate("Sair desta conta"),
              danger: true,
            });
            if (ok) props.onSignOut();
          },
        },
      ],
    });
  };

  const navEntry = (loc: Location, icon: string, label: string) => {
    const active = location.section === loc.section && (loc.section !== "drive" || location.section === "drive");
    return (
      <button key={label} className={"nav-entry" + (active ? " active" : "")} aria-current={active ? "page" : undefined} onClick={() => navigate(loc)}>
        <Icon name={icon} />
        <span>{label}</span>
        {loc.section === "offline" && offlineState?.running && <span className="spinner small" aria-hidden="true" />}
      </button>
    );
  };
  const fixed = (section: Location["section"]): Location => ({ section, folder: "root", query: "" });

  const sideBar = (
    <aside className={"side-bar" + (narrow ? " drawer" + (drawer ? " open" : "") : "")} aria-label={translate("Menu")}>
      <div className="brand">
        <span className="brand-mark" aria-hidden="true">◆</span> Pelagon
      </div>
      <div className="switcher" role="tablist">
        <button role="tab" aria-selected={area === "drive"} className={area === "drive" ? "on" : ""} onClick={() => switchArea("drive")}>
          {translate("Drive")}
        </button>
        <button role="tab" aria-selected={area === "photos"} className={area === "photos" ? "on" : ""} onClick={() => switchArea("photos")}>
          {translate("Fotos")}
        </button>
        {prefs.musicModule && (
          <button role="tab" aria-selected={area === "music"} className={area === "music" ? "on" : ""} onClick={() => switchArea("music")}>
            {translate("Música")}
          </button>
        )}
      </div>
      {area === "drive" && (
        <>
          {!narrow && (
            <button
              className="new-btn"
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                openNewMenu(r.left, r.bottom + 4);
              }}
            >
              <Icon name="plus" /> {translate("Novo")}
            </button>
          )}
          <nav className="nav">
            {navEntry(driveRoot(), "home", translate("Meu Drive"))}
            {navEntry(fixed("recent"), "clock", translate("Recentes"))}
            {navEntry(fixed("starred"), "star", translate("Com estrela"))}
            {navEntry(fixed("offline"), "offline", translate("Arquivos offline"))}
            {navEntry(fixed("pc"), "computer", translate("Pastas do computador"))}
            {navEntry(fixed("vault"), "vault", translate("Cofre"))}
            {navEntry(fixed("trash"), "trash", translate("Lixeira"))}
            <div className="nav-gap" />
            {navEntry(fixed("settings"), "settings", translate("Configurações"))}
          </nav>
        </>
      )}
      <div className="side-foot">
        {/* Telegram sets no quota: the bar has nothing to fill. */}
        <div className="space-bar" role="img" aria-label={translate("{0} usados, espaço ilimitado", formatSize(totalSize))} />
        <div className="space-text">
          {formatSize(totalSize)} {translate("usados · ilimitado")}
        </div>
        <button
          className="account-btn"
          title={props.accountName}
          aria-label={props.accountName}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            accountMenu(r.left, r.top - 160);
          }}
        >
          {(props.accountName || translate("Minha conta")).charAt(0).toUpperCase()}
        </button>
      </div>
    </aside>
  );

  const placeholder =
    area === "music"
      ? translate("Pesquisar músicas, artistas, álbuns")
      : area === "photos"
        ? narrow
          ? translate("Pessoas, lugares, coisas…")
          : translate("Pesquisar: pessoas, lugares, coisas, datas, texto nas fotos")
        : translate("Pesquisar no Drive");

  const status = syncStatus({ coreGone, online, syncing, error: syncError });
  const syncText = status.text;

  const topBar = (
    <header className="top-bar">
      {narrow && (
        <button className="icon-btn" aria-label={translate("Menu")} title={translate("Menu")} onClick={() => setDrawer(true)}>
          <Icon name="menu" />
        </button>
      )}
      {area === "drive" ? (
        <SearchBox
          ready={!!drive}
          narrow={narrow}
          placeholder={placeholder}
          value={searchText}
          setValue={setSearchText}
          inputRef={searchBox}
          folderName={inFolder && openFolder?.id === location.folder && !openFolder.inVault ? displayName(openFolder) : null}
          onSearch={(text, here) => startSearch(text, here)}
          onFilterSearch={filterSearch}
          onOpenPhotos={(page) => navigate({ section: "photos", folder: page, query: "" })}
          onOpenItem={(item) => {
            // A folder opens; a file shows where it is and opens.
            navigate({ section: "drive", folder: item.kind === "folder" ? item.id : item.parentId, query: "" });
            if (item.kind === "file") openItem(item);
          }}
          onClear={() => {
            setSearchText("");
            if (location.section === "search") navigate(searchScope.current.folder === "root" ? driveRoot() : { section: "drive", folder: searchScope.current.folder, query: "" });
          }}
        />
      ) : (
        <form className="search" role="search" onSubmit={(e) => {
          e.preventDefault();
          if (area === "photos") void submitPhotoSearch(searchText, navigate);
        }}>
          <Icon name="search" />
          <input ref={searchBox} type="search" value={searchText} placeholder={placeholder}
            aria-label={area === "photos" ? translate("Pesquisar fotos") : placeholder} onChange={(e) => setSearchText(e.target.value)} />
        </form>
      )}
      <div className={"sync" + (status.busy ? " busy" : "")} title={syncText} role="status">
        <Icon name={status.icon} />
        {!narrow && <span>{syncText}</span>}
      </div>
    </header>
  );

  // The folder a search started from, named in the search view.
  const searchFolder = useItem(location.section === "search" && searchScope.current.folder !== "root" ? searchScope.current.folder : null, version);

  const driveView = (location: Location, banner?: ReactNode) =>
    !layoutKnown ? null : (
        <DriveView
          location={location}
          ready={!!drive}
          usedBytes={totalSize}
          version={version}
          presetSeq={presetSeq}
          takePreset={takePreset}
          syncing={syncing}
          layout={layout}
          setLayout={chooseLayout}
          wide={!narrow}
          showSpecialInRoot={prefs.showSpecialInRoot}
          selection={selection}
          setSelection={setSelection}
          navigate={navigate}
          detailsOpen={detailsOpen}
          toggleDetails={toggleDetails}
          upload={upload}
          uploadEntries={(entries, folder) => void uploadAll(entries, folder)}
          searchWithin={location.section === "search" && searchScope.current.here ? searchScope.current.folder : null}
          searchFolder={
            location.section === "search" && searchScope.current.folder !== "root"
              ? { id: searchScope.current.folder, name: displayName(searchFolder ?? { name: "" }) }
              : null
          }
          setSearchHere={setSearchHere}
          narrow={narrow}
          accountName={props.demo ? "" : props.accountName}
          banner={banner}
        />
      );

  let content;
  switch (location.section) {
    case "drive":
    case "recent":
    case "starred":
    case "trash":
    case "offline":
    case "search":
      content = driveView(location, location.section === "offline" ? <OfflineStatus state={offlineState} /> : undefined);
      break;
    case "photos":
      content = <PhotosApp location={location} navigate={navigate} />;
      break;
    case "music":
      content = <MusicApp location={location} navigate={navigate} query={searchText} />;
      break;
    case "vault":
      content = <VaultPage state={vaultState} folder={(id, banner) => driveView({ section: "drive", folder: id, query: "" }, banner)} />;
      break;
    case "settings":
      content = <SettingsPage itemCount={drive?.count ?? 0} version={props.version} demo={props.demo} accountName={props.accountName} onSignOut={props.onSignOut} navigate={navigate} />;
      break;
    case "pc":
      content = <FoldersPage navigate={navigate} />;
      break;
    default:
      content = <Placeholder location={location} />;
  }

  const showDetails = detailsOpen && !narrow && ["drive", "recent", "starred", "trash", "search"].includes(location.section);

  return (
    <div className={"shell" + (narrow ? " narrow" : " wide")}>
      {sideBar}
      {narrow && drawer && <div className="scrim" onClick={() => setDrawer(false)} />}
      <div className="main">
        {topBar}
        {coreGone && (
          <div className="core-gone" role="alert">
            <span>{translate("O Pelagon parou. Abra o Pelagon de novo para continuar; seus arquivos no Telegram não foram afetados.")}</span>
            <button className="btn small" onClick={() => events().retryNow()}>
              {translate("Tentar de novo")}
            </button>
          </div>
        )}
        <div className="content-row">
          <main className="content" aria-label={translate("Conteúdo")}>
            {content}
          </main>
          {showDetails && <DetailsPanel ready={!!drive} version={version} selection={selection} folder={currentFolder} />}
        </div>
        <PlayerBar />
        {narrow && area === "drive" && (
          <nav className="bottom-nav">
            <button onClick={() => navigate(driveRoot())}>
              <Icon name="home" />
              {translate("Arquivos")}
            </button>
            <button onClick={() => navigate(fixed("recent"))}>
              <Icon name="clock" />
              {translate("Recentes")}
            </button>
            <button
              className="round-new"
              aria-label={translate("Novo")}
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                openNewMenu(r.left - 60, r.top - 110);
              }}
            >
              <Icon name="plus" />
            </button>
            <button onClick={() => navigate(fixed("starred"))}>
              <Icon name="star" />
              {translate("Estrela")}
            </button>
            <button onClick={() => navigate(fixed("vault"))}>
              <Icon name="vault" />
              {translate("Cofre")}
            </button>
          </nav>
        )}
      </div>
      <input
        ref={fileInput}
        type="file"
        multiple
        hidden
        onChange={(e) => {
          onFiles(e.target.files ? Array.from(e.target.files) : null);
          e.target.value = "";
        }}
      />
      <input
        ref={folderInput}
        type="file"
        multiple
        hidden
        {...{ webkitdirectory: "" }}
        onChange={(e) => {
          onFiles(e.target.files ? Array.from(e.target.files) : null);
          e.target.value = "";
        }}
      />
      <TransferPanel />
      <UpdateDialog version={props.version} />
      <ToastLine />
      <ViewerHost />
      <NoteHost />
      <DialogSlot />
      {menu && <Menu menu={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}

function Placeholder(props: { location: Location }) {
  const titles: Record<string, string> = {
    photos: translate("Fotos"),
    offline: translate("Arquivos offline"),
    pc: translate("Pastas do computador"),
    backup: translate("Backup do celular"),
    vault: translate("Cofre"),
  };
  return (
    <div className="drive-view">
      <div className="head-row">
        <h1 className="view-title">{titles[props.location.section] ?? translate("Meu Drive")}</h1>
      </div>
      <div className="empty-state">
        <p>{translate("Em breve neste aparelho.")}</p>
      </div>
    </div>
  );
}

// What the core says of the selected item (or of the open folder): its
// kind, size or folder totals, and where it is.
function DetailsPanel(props: { ready: boolean; version: number; selection: Selection; folder: string }) {
  const many = props.selection.ids.size > 1;
  const id = props.selection.ids.size === 1 ? [...props.selection.ids][0] : props.folder;
  const ids = useMemo(() => (many || id === "root" ? [] : [id]), [many, id]);
  const items = useItems(ids, props.version);
  const item = items?.[0] ?? null;
  let body;
  if (!props.ready) body = null;
  else if (many) body = <p className="muted">{translate("{0} itens selecionados", props.selection.ids.size)}</p>;
  else if (!item) body = items === null && ids.length > 0 ? null : <p className="muted">{translate("Selecione um item para ver os detalhes.")}</p>;
  else {
    const note = roleNote(item);
    const place = [translate("Meu Drive"), ...item.path.map((p) => displayName(p))].join(" › ");
    body = (
      <>
        <div className="details-preview">
          <ItemIcon item={item} large />
        </div>
        <h3 className="details-name">{displayName(item)}</h3>
        {note && <p className="role-note">{note}</p>}
        <h4>
          {translate("Detalhes")} {translate(item.kind === "folder" ? "da pasta" : "do arquivo")}
        </h4>
        <dl className="props">
          <div><dt>{translate("Tipo")}</dt><dd>{kindLabel(item.fileKind)}</dd></div>
          <div><dt>{translate("Tamanho")}</dt><dd>{sizeText(item)}</dd></div>
          <div><dt>{translate("Local")}</dt><dd>{place}</dd></div>
          <div><dt>{translate("Modificado")}</dt><dd>{formatDate(item.modified, true)}</dd></div>
          <div><dt>{translate("Criado")}</dt><dd>{formatDate(item.created, true)}{item.origin ? translate(", pelo {0}", item.origin) : ""}</dd></div>
          {item.trashedAt > 0 && <div><dt>{translate("Na lixeira desde")}</dt><dd>{formatDate(item.trashedAt, true)}</dd></div>}
        </dl>
      </>
    );
  }
  return (
    <aside className="details" aria-label={translate("Detalhes")}>
      {body}
    </aside>
  );
}

function ToastLine() {
  const [toast, setToast] = useState<Toast | null>(null);
  useEffect(() => onToast(setToast), []);
  if (!toast) return null;
  return (
    <div className="toast" role="status" aria-live="polite">
      <span>{toast.text}</span>
      {toast.action && (
        <button
          className="toast-action"
          onClick={() => {
            closeToast();
            toast.action!.run();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button className="icon-btn small" aria-label={translate("Fechar aviso")} title={translate("Fechar aviso")} onClick={() => closeToast()}>
        <Icon name="close" />
      </button>
    </div>
  );
}

function DialogSlot() {
  const [dialog, setDialog] = useState<{ id: number; render: DialogRender } | null>(null);
  // What had focus before the first dialog opened gets it back when the
  // last one closes (a dialog replacing another keeps the first opener).
  const opener = useRef<HTMLElement | null>(null);
  useEffect(
    () =>
      onDialog((next) => {
        setDialog((now) => {
          if (!now && next) opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
          return next;
        });
      }),
    [],
  );
  useEffect(() => {
    if (dialog || !opener.current) return;
    const back = opener.current;
    opener.current = null;
    if (back.isConnected) back.focus();
  }, [dialog]);
  const close = useCallback(() => setDialog(null), []);
  const node = useMemo(() => (dialog ? dialog.render(close) : null), [dialog, close]);
  if (!dialog) return null;
  return <div key={dialog.id}>{node}</div>;
}

export { sameLocation };
