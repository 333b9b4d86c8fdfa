// The Photos app: the timeline of the chosen folders and the other photo
// views (favourites, videos, albums, places, trips, trash). The core keeps
// the library and pages its rows; this renders them and sends intents.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../i18n/i18n";
import { ops } from "../drive/client";
import { Thumb } from "../drive/thumbs";
import { getPref, setPref } from "../settings/settings";
import { promptName, confirmAction } from "../shell/dialogs";
import type { Location } from "../shell/routes";
import { notify, openDialog } from "../shell/services";
import { onEvent } from "../bridge/client";
import { onPhotosChanged, photos, type AlbumCard, type PhotoPage, type PhotoRow, type PhotoViewName, type Summary, type Zoom } from "./client";
import { dayLabel, itemsCount, monthLabel, tripSubtitle, zoomStep } from "./labels";
import { PlacesPage } from "./PlacesPage";
import { PhotoSettingsPage, openFolderChooser } from "./PhotoSettings";
import { Card, TripCardView, tripTitle } from "./cards";
import { ExplorePage } from "./ExplorePage";
import { choosePhotos } from "./upload";
import { PeoplePage, PersonPage, PhotoPeople } from "./PeoplePage";
import { AnalysisSettings } from "./AnalysisPanel";
import { PhotoSearch } from "./PhotoSearch";
import { formatRoute } from "../shell/routes";
import { photoExtras, timelineItems, type PhotoCommands } from "./viewer";
import { openViewer } from "../viewer/host";
import { perform } from "../drive/outcome";

type Navigate = (location: Location) => void;

// What the viewer's favourite and delete buttons do: the same favourite as
// the selection bar, and the Drive's move to the trash (with its undo).
const commands: PhotoCommands = {
  setStarred: (id, on) => ops.update(id, { starred: on }),
  trash: async (item) => (await perform({ action: "trash", ids: [item.id] })) !== null,
};

// The viewer's information panel shows who is in the photo; a tap opens
// that person's page.
const peopleRow = (item: { id: string }) => (
  <PhotoPeople id={item.id} open={(id) => { window.location.hash = formatRoute({ section: "photos", folder: `pessoa:${id}`, query: "" }); }} />
);

function go(navigate: Navigate, folder: string) {
  navigate({ section: "photos", folder, query: "" });
}

// Keeps the library's summary fresh.
function useSummary(): Summary | null {
  const [summary, setSummary] = useState<Summary | null>(null);
  useEffect(() => {
    let live = true;
    const load = () => void photos.summary().then((s) => live && setSummary(s), () => undefined);
    load();
    const off = onPhotosChanged(load);
    return () => {
      live = false;
      off();
    };
  }, []);
  return summary;
}

const NAV: [string, string][] = [
  ["timeline", "Fotos"],
  ["explorar", "Explorar"],
  ["albuns", "Álbuns"],
  ["favoritos", "Favoritos"],
  ["videos", "Vídeos"],
  ["lugares", "Lugares"],
  ["pessoas", "Pessoas"],
  ["lixeira", "Lixeira"],
  ["config", "Configurações das Fotos"],
];

export function PhotosApp(props: { location: Location; navigate: Navigate }) {
  const summary = useSummary();
  const page = props.location.folder || "timeline";
  const colon = page.indexOf(":");
  const sub = colon < 0 ? page : page.slice(0, colon);
  const key = colon < 0 ? "" : page.slice(colon + 1);
  const active = sub === "album" || sub === "viagem" ? "albuns" : sub === "lugar" ? "lugares" : sub === "pessoa" ? "pessoas" : sub;

  let body;
  switch (sub) {
    case "albuns":
      body = <AlbumsPage summary={summary} navigate={props.navigate} />;
      break;
    case "album":
      body = <AlbumView id={key} navigate={props.navigate} summary={summary} />;
      break;
    case "viagem":
      body = <TripView id={key} summary={summary} navigate={props.navigate} />;
      break;
    case "lugares":
      body = <PlacesPage summary={summary} focus={key} openPlace={(k) => go(props.navigate, `lugar:${k}`)} />;
      break;
    case "lugar": {
      const place = summary?.places.find((p) => p.key === key);
      const title = place?.label ?? key.split("|").pop() ?? "";
      body = (
        <Timeline view="place" arg={key} title={title} summary={summary}
          empty={[translate("Nenhuma foto neste lugar"), translate("As fotos deste lugar podem ter sido apagadas ou tiradas das pastas exibidas.")]}
          actions={<button onClick={() => go(props.navigate, `lugares:${key}`)}>{translate("Ver no mapa")}</button>} />
      );
      break;
    }
    case "pessoas":
      body = <PeoplePage navigate={props.navigate} />;
      break;
    case "busca":
      body = <PhotoSearch query={key} navigate={props.navigate} Timeline={(p) => <Timeline {...p} summary={summary} />} />;
      break;
    case "pessoa":
      body = <PersonPage key={key} id={key} navigate={props.navigate} Timeline={(p) => <Timeline {...p} summary={summary} />} />;
      break;
    case "favoritos":
      body = <Timeline view="favorites" title={translate("Favoritos")} summary={summary}
        empty={[translate("Nenhuma favorita ainda"), translate("Toque no coração de uma foto para ela aparecer aqui.")]} />;
      break;
    case "videos":
      body = <Timeline view="videos" title={translate("Vídeos")} summary={summary}
        empty={[translate("Nenhum vídeo"), translate("Os vídeos do backup e das pastas escolhidas aparecem aqui.")]} />;
      break;
    case "capturas":
      body = <Timeline view="screenshots" title={translate("Capturas de tela")} summary={summary}
        empty={[translate("Nenhuma captura de tela"), translate("Prints do celular aparecem aqui.")]} />;
      break;
    case "lixeira":
      body = <Timeline view="trash" title={translate("Lixeira")} summary={summary} trash
        empty={[translate("Nenhuma foto na lixeira"), translate("Fotos excluídas ficam aqui até a lixeira ser esvaziada.")]} />;
      break;
    case "explorar":
      body = <ExplorePage summary={summary} navigate={props.navigate} />;
      break;
    case "config":
      body = (
        <>
          <PhotoSettingsPage />
          <AnalysisSettings summary={summary} openPeople={() => go(props.navigate, "pessoas")} />
        </>
      );
      break;
    default:
      body = <Timeline view="timeline" title={translate("Fotos")} summary={summary}
        empty={[translate("Ainda não há fotos indexadas"), translate("O Pelagon Fotos mostra as fotos do Backup do celular e das pastas que você escolher. Elas aparecem aqui assim que forem organizadas.")]}
        emptyAction={<button className="primary" onClick={openFolderChooser}>{translate("Escolher pastas")}</button>} />;
  }
  return (
    <div className="photos-app">
      <nav className="photos-nav" aria-label={translate("Fotos")}>
        {NAV.map(([segment, label]) => (
          <button key={segment} className={"chip" + (active === segment ? " active" : "")} aria-current={active === segment ? "page" : undefined}
            onClick={() => go(props.navigate, segment)}>{translate(label)}</button>
        ))}
        {summary && <span className="muted photos-count">{translate("{0} fotos e vídeos", summary.counts.media)}</span>}
        <button className="upload-photos" onClick={choosePhotos}>{translate("Enviar fotos")}</button>
      </nav>
      {body}
    </div>
  );
}

// ---- the timeline ----

interface Group {
  header: PhotoRow;
  day?: PhotoRow;
  items: Extract<PhotoRow, { t: "item" }>[];
}

function groupRows(rows: PhotoRow[]): Group[] {
  const groups: Group[] = [];
  let month: PhotoRow | null = null;
  for (const row of rows) {
    if (row.t === "month") {
      month = row;
      continue;
    }
    if (row.t === "day") {
      groups.push({ header: month ?? row, day: row, items: [] });
      month = null;
      continue;
    }
    if (row.t === "item") {
      if (month || groups.length === 0) {
        groups.push({ header: month ?? row, items: [] });
        month = null;
      }
      groups[groups.length - 1].items.push(row);
    }
  }
  return groups;
}

function Timeline(props: {
  view: PhotoViewName;
  arg?: string;
  title: string;
  subtitle?: string;
  summary: Summary | null;
  empty: [string, string];
  emptyAction?: React.ReactNode;
  actions?: React.ReactNode;
  trash?: boolean;
  selectionActions?: (ids: string[], clear: () => void) => React.ReactNode;
}) {
  const [zoom, setZoom] = useState<Zoom>("day");
  const [page, setPage] = useState<PhotoPage | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const last = useRef<string | null>(null);

  useEffect(() => {
    void getPref("photos.zoom").then((z) => {
      if (z === "day" || z === "month" || z === "year") setZoom(z);
    });
  }, []);
  const effectiveZoom: Zoom = props.trash && zoom === "year" ? "month" : zoom;

  useEffect(() => {
    let live = true;
    const load = () =>
      void photos.view(props.view, props.arg ?? null, effectiveZoom).then((p) => live && setPage(p), (e: Error) => notify(translate("Não foi possível concluir: {0}", e.message)));
    load();
    const off = onPhotosChanged(load);
    return () => {
      live = false;
      off();
    };
  }, [props.view, props.arg, effectiveZoom]);

  const order = useMemo(() => (page ? page.rows.filter((r): r is Extract<PhotoRow, { t: "item" }> => r.t === "item").map((r) => r.item.id) : []), [page]);

  const changeZoom = (z: Zoom) => {
    setZoom(z);
    void setPref("photos.zoom", z);
  };
  const toggle = useCallback(
    (id: string, range: boolean) => {
      setSelected((prev) => {
        const next = new Set(prev);
        if (range && last.current) {
          const a = order.indexOf(last.current);
          const b = order.indexOf(id);
          if (a >= 0 && b >= 0) for (let i = Math.min(a, b); i <= Math.max(a, b); i++) next.add(order[i]);
        } else if (next.has(id)) next.delete(id);
        else next.add(id);
        last.current = id;
        return next;
      });
    },
    [order],
  );
  const clear = () => setSelected(new Set());
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && setSelected(new Set());
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  const [backfill, setBackfill] = useState<{ done: number; total: number } | null>(null);
  useEffect(() => onEvent("photos-backfill", (p) => setBackfill(p as { done: number; total: number })), []);

  // Ctrl + wheel regroups instead of zooming the page (hence a listener
  // that may cancel the wheel's default).
  const viewBox = useRef<HTMLDivElement>(null);
  const zoomNow = useRef(effectiveZoom);
  zoomNow.current = effectiveZoom;
  useEffect(() => {
    const el = viewBox.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      if (!e.ctrlKey || e.deltaY === 0) return;
      e.preventDefault();
      const next = zoomStep(zoomNow.current, e.deltaY < 0, !!props.trash);
      if (next !== zoomNow.current) changeZoom(next);
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => el.removeEventListener("wheel", wheel);
  }, [props.trash]);

  const ids = [...selected];
  const rows = page?.rows ?? [];
  const now = new Date();
  return (
    <div className="photos-view" ref={viewBox}>
      <div className="head-row">
        <h1 className="view-title">{props.title}</h1>
        {page && <span className="muted">{itemsCount(page.items)}{props.subtitle ? ` · ${props.subtitle}` : ""}</span>}
        <span className="spacer" />
        {props.actions}
        <label className="zoom">
          {translate("Agrupar por")}{" "}
          <select value={effectiveZoom} onChange={(e) => changeZoom(e.target.value as Zoom)} aria-label={translate("Agrupar por")}>
            <option value="day">{translate("Dias")}</option>
            <option value="month">{translate("Meses")}</option>
            {!props.trash && <option value="year">{translate("Anos")}</option>}
          </select>
        </label>
      </div>
      {props.view === "timeline" && backfill && backfill.done < backfill.total && (
        <div className="banner" role="status">
          {translate("Estamos organizando suas fotos neste aparelho pela data em que foram tiradas:")} {backfill.done} {translate("de")} {backfill.total}
          <progress max={backfill.total} value={backfill.done} />
        </div>
      )}
      {props.trash && <div className="banner">{translate("Fotos e vídeos na lixeira do Pelagon. Selecione para restaurar ou excluir para sempre.")}</div>}
      {selected.size > 0 && (
        <div className="selection-bar" role="toolbar">
          <button onClick={clear}>{translate("Limpar seleção")}</button>
          <span>{selected.size} {selected.size === 1 ? translate("selecionada") : translate("selecionadas")}</span>
          {props.trash ? (
            <TrashActions ids={ids} clear={clear} />
          ) : (
            <>
              <FavouriteAction ids={ids} rows={rows} clear={clear} />
              <button onClick={() => addToAlbum(ids, props.summary, clear)}>{translate("Adicionar ao álbum")}</button>
              {props.selectionActions?.(ids, clear)}
            </>
          )}
        </div>
      )}
      {page && page.items === 0 && (
        <div className="empty-state">
          <h2>{props.empty[0]}</h2>
          <p>{props.empty[1]}</p>
          {props.emptyAction}
        </div>
      )}
      {effectiveZoom === "year" ? (
        <div className="photo-years">
          {rows.map((r) =>
            r.t === "year" ? (
              <button key={r.key} className="year-card" onClick={() => changeZoom("month")}>
                <Thumb id={r.cover.id} className="photo-thumb" fallback={<span className="photo-ph" />} />
                <span className="year-label">{r.key}</span>
                <span className="muted">{itemsCount(r.count)}</span>
              </button>
            ) : null,
          )}
        </div>
      ) : (
        groupRows(rows).map((g, i) => (
          <section key={(g.day ?? g.header).t + i} className="photo-group">
            {g.header.t === "month" && (
              <h2 className="month-header">
                {monthLabel(new Date(g.header.date))} <span className="muted">{itemsCount(g.header.count)}</span>
              </h2>
            )}
            {g.day && g.day.t === "day" && (
              <h3 className="day-header">
                {dayLabel(g.day.date, now)}
                {g.day.city ? ` · ${g.day.city}` : ""}
              </h3>
            )}
            <div className="photo-grid">
              {g.items.map((r) => (
                <button key={r.item.id} className={"photo-tile" + (selected.has(r.item.id) ? " selected" : "")} title={r.item.name}
                  aria-pressed={selected.has(r.item.id)} data-id={r.item.id}
                  onClick={(e) => {
                    if (selected.size > 0 || e.ctrlKey || e.metaKey || e.shiftKey || props.trash) toggle(r.item.id, e.shiftKey);
                    else {
                      const list = timelineItems(rows);
                      openViewer({ item: r.item, list, siblingsOf: () => list, extras: { ...photoExtras(commands), rows: peopleRow } });
                    }
                  }}
                  onKeyDown={(e) => {
                    if (e.key === " ") {
                      e.preventDefault();
                      toggle(r.item.id, false);
                    }
                  }}>
                  <Thumb id={r.item.id} className="photo-thumb" fallback={<span className="photo-ph" />} />
                  {r.video && <span className="badge play" aria-label={translate("Vídeo")}>▶</span>}
                  {r.item.starred && <span className="badge heart" aria-label={translate("Favoritos")}>♥</span>}
                  {selected.has(r.item.id) && <span className="badge check">✓</span>}
                </button>
              ))}
            </div>
          </section>
        ))
      )}
    </div>
  );
}

function FavouriteAction(props: { ids: string[]; rows: PhotoRow[]; clear: () => void }) {
  const starred = new Set(props.rows.filter((r): r is Extract<PhotoRow, { t: "item" }> => r.t === "item" && !!r.item.starred).map((r) => r.item.id));
  const all = props.ids.every((id) => starred.has(id));
  return (
    <button
      onClick={async () => {
        try {
          for (const id of props.ids) await ops.update(id, { starred: !all });
          notify(all ? translate("Removido dos favoritos") : translate("Adicionado aos favoritos"));
          props.clear();
        } catch (e) {
          notify(translate("Não foi possível concluir: {0}", (e as Error).message));
        }
      }}>
      {all ? translate("Desfavoritar") : translate("Favoritar")}
    </button>
  );
}

function TrashActions(props: { ids: string[]; clear: () => void }) {
  return (
    <>
      <button onClick={async () => {
        for (const id of props.ids) await ops.update(id, { trashedAt: 0 }).catch(() => undefined);
        props.clear();
      }}>{translate("Restaurar")}</button>
      <button className="danger" onClick={async () => {
        if (!(await confirmAction({ title: translate("Excluir para sempre"), text: translate("Excluir para sempre"), button: translate("Excluir para sempre"), danger: true }))) return;
        await ops.deleteForever(props.ids).catch((e: Error) => notify(translate("Não foi possível concluir: {0}", e.message)));
        props.clear();
      }}>{translate("Excluir para sempre")}</button>
    </>
  );
}

function addedText(n: number): string {
  return n === 1 ? translate("item adicionado") : translate("itens adicionados");
}

// "Adicionar ao álbum": a new album, or one of the albums.
function addToAlbum(ids: string[], summary: Summary | null, clear: () => void) {
  const albums = summary?.albums ?? [];
  const choose = async (album: AlbumCard | null) => {
    if (!album) {
      promptName({
        title: translate("Novo álbum"),
        initial: translate("Álbum sem título"),
        button: translate("Criar"),
        run: async (name) => {
          await photos.createAlbum(name, ids);
          notify(translate("Álbum “{0}” criado", name));
          clear();
        },
      });
      return;
    }
    const answer = await photos.editAlbum(album.id, "add", { ids });
    const added = answer?.added ?? 0;
    notify(added === 0 ? translate("Essas fotos já estavam no álbum") : translate("{0} {1} a “{2}”", added, addedText(added), album.name));
    clear();
  };
  if (albums.length === 0) {
    void choose(null);
    return;
  }
  openDialog((close) => (
      <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
        <div className="dialog" role="dialog" aria-label={translate("Adicionar ao álbum")}>
          <h2>{translate("Adicionar ao álbum")}</h2>
          <div className="dialog-body album-choices">
            <button onClick={() => { close(); void choose(null); }}>{translate("Novo álbum")}</button>
            {albums.map((a) => (
              <button key={a.id} onClick={() => { close(); void choose(a); }}>
                {a.name} <span className="muted">{itemsCount(a.count)}</span>
              </button>
            ))}
          </div>
          <div className="dialog-buttons"><button onClick={close}>{translate("Cancelar")}</button></div>
        </div>
      </div>
  ));
}

// ---- albums and trips ----

function AlbumsPage(props: { summary: Summary | null; navigate: Navigate }) {
  const albums = props.summary?.albums ?? [];
  const trips = props.summary?.trips ?? [];
  return (
    <div className="photos-view">
      <div className="head-row">
        <h1 className="view-title">{translate("Álbuns")}</h1>
        <span className="spacer" />
        <button onClick={() => promptName({
          title: translate("Novo álbum"), initial: translate("Álbum sem título"), button: translate("Criar"),
          run: async (name) => {
            await photos.createAlbum(name, []);
            notify(translate("Álbum “{0}” criado", name));
          },
        })}>{translate("Novo álbum")}</button>
      </div>
      {props.summary && albums.length === 0 && trips.length === 0 && (
        <div className="empty-state">
          <h2>{translate("Nenhum álbum ainda")}</h2>
          <p>{translate("Crie álbuns para juntar fotos de um assunto. Eles não copiam nada: só apontam para as fotos, sem ocupar espaço extra.")}</p>
        </div>
      )}
      {albums.length > 0 && trips.length > 0 && <h2>{translate("Meus álbuns")}</h2>}
      {albums.length > 0 && (
        <div className="photo-cards">
          {albums.map((a) => <Card key={a.id} cover={a.cover} title={a.name} subtitle={itemsCount(a.count)} onOpen={() => go(props.navigate, `album:${a.id}`)} />)}
        </div>
      )}
      {trips.length > 0 && (
        <>
          <h2>{translate("Viagens")} <span className="muted">{translate("montadas automaticamente pelo local das fotos")}</span></h2>
          <div className="photo-cards">
            {trips.map((t) => <TripCardView key={t.id} trip={t} onOpen={() => go(props.navigate, `viagem:${t.id}`)} />)}
          </div>
        </>
      )}
    </div>
  );
}

function AlbumView(props: { id: string; summary: Summary | null; navigate: Navigate }) {
  const album = props.summary?.albums.find((a) => a.id === props.id);
  if (props.summary && !album) {
    return (
      <div className="empty-state">
        <h2>{translate("Álbum não encontrado")}</h2>
        <p>{translate("Ele pode ter sido excluído em outro aparelho.")}</p>
      </div>
    );
  }
  const name = album?.name ?? "";
  return (
    <Timeline view="album" arg={props.id} title={name} summary={props.summary}
      empty={[translate("Álbum vazio"), translate("Adicione fotos a este álbum.")]}
      actions={
        <>
          <button onClick={() => promptName({
            title: translate("Renomear álbum"), initial: name, button: translate("Salvar"),
            run: async (n) => void (await photos.editAlbum(props.id, "rename", { name: n })),
          })}>{translate("Renomear")}</button>
          <button className="danger" onClick={async () => {
            const ok = await confirmAction({
              title: translate("Excluir álbum?"),
              text: translate("Só o álbum é excluído. As fotos continuam no Pelagon, nas pastas onde estão."),
              button: translate("Excluir álbum"),
              danger: true,
            });
            if (!ok) return;
            await photos.editAlbum(props.id, "delete");
            go(props.navigate, "albuns");
            notify(translate("Álbum excluído"));
          }}>{translate("Excluir álbum")}</button>
        </>
      }
      selectionActions={(ids, clear) => (
        <>
          <button onClick={async () => {
            await photos.editAlbum(props.id, "remove", { ids });
            notify(translate("Removidas do álbum"));
            clear();
          }}>{translate("Tirar do álbum")}</button>
          {ids.length === 1 && (
            <button onClick={async () => {
              await photos.editAlbum(props.id, "cover", { ids });
              notify(translate("Capa do álbum alterada"));
              clear();
            }}>{translate("Usar como capa")}</button>
          )}
        </>
      )}
    />
  );
}

function TripView(props: { id: string; summary: Summary | null; navigate: Navigate }) {
  const trip = props.summary?.trips.find((t) => t.id === props.id);
  if (props.summary && !trip) {
    return (
      <div className="empty-state">
        <h2>{translate("Viagem não encontrada")}</h2>
        <p>{translate("As viagens são montadas automaticamente pelas fotos com local.")}</p>
      </div>
    );
  }
  if (!trip) return null;
  const title = tripTitle(trip);
  const cities = trip.places.length > 1 ? ` · ${trip.places.slice(0, 3).map((p) => p.split(",")[0]).join(", ")}` : "";
  return (
    <Timeline view="trip" arg={props.id} title={title} subtitle={tripSubtitle(trip.start, trip.end, trip.count) + cities} summary={props.summary}
      empty={[translate("Viagem não encontrada"), translate("As viagens são montadas automaticamente pelas fotos com local.")]}
      actions={
        <button onClick={async () => {
          const page = await photos.view("trip", props.id, "month", 0);
          const ids = page.rows.flatMap((r) => (r.t === "item" ? [r.item.id] : []));
          const { id } = await photos.createAlbum(title, ids);
          notify(translate("Álbum “{0}” criado", title));
          go(props.navigate, `album:${id}`);
        }}>{translate("Salvar como álbum")}</button>
      }
    />
  );
}
