// The Music app: the library the core builds from the drive's audio files
// (songs, albums, artists, genres), the playlists kept in the shared music
// document, and the search. Playing goes through the one player (player.ts).
import { useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../i18n/i18n";
import { Menu, type MenuState } from "../shell/Menu";
import { confirmAction, promptName } from "../shell/dialogs";
import type { Location } from "../shell/routes";
import { notify, openDialog } from "../shell/services";
import { DialogFrame } from "../shell/dialogs";
import { coverUrl, fold, music, onMusicChanged, onScan, searchSongs, songLength, type Album, type Artist, type Library, type Playlist, type ScanState, type Song } from "./client";
import { Glyph } from "./glyphs";
import { formatDate, formatSize } from "../i18n/format";
import { openSongEditor } from "./SongEditor";
import { playedAlbums } from "./home";
import "./music.css";
import { player, type PlayerState } from "./player";

type Navigate = (location: Location) => void;

const UNKNOWN_ARTIST = "Artista desconhecido";

function go(navigate: Navigate, folder: string) {
  navigate({ section: "music", folder, query: "" });
}

// The library, kept fresh, and the scan's progress.
function useLibrary(): [Library | null, ScanState | null] {
  const [lib, setLib] = useState<Library | null>(null);
  const [scan, setScan] = useState<ScanState | null>(null);
  useEffect(() => {
    let live = true;
    const load = () =>
      void music.library().then(
        (l) => {
          if (!live || !l) return;
          setLib(l);
          setScan(l.scan);
        },
        () => undefined,
      );
    load();
    const off = onMusicChanged(load);
    const offScan = onScan((s) => {
      if (!live) return;
      setScan(s);
      if (!s.running) load();
    });
    return () => {
      live = false;
      off();
      offScan();
    };
  }, []);
  useEffect(() => {
    if (!lib) return;
    const byId = new Map(lib.songs.map((s) => [s.id, s]));
    player.setSongInfo((id) => byId.get(id) ?? null);
  }, [lib]);
  return [lib, scan];
}

export function usePlayer(): PlayerState {
  const [state, setState] = useState(player.get());
  useEffect(() => player.subscribe(setState), []);
  return state;
}

// A gradient standing in for a missing picture, chosen from the label.
function placeholderStyle(label: string): React.CSSProperties {
  let h = 0;
  for (const ch of label) h = (h * 31 + ch.codePointAt(0)!) % 360;
  const sets = [["#f7a072", "#e8505b"], ["#6dd5ed", "#2193b0"], ["#b993d6", "#8ca6db"], ["#a8e063", "#56ab2f"], ["#f5af19", "#f12711"]];
  const [a, b] = sets[h % 5];
  return { background: `linear-gradient(135deg, ${a}, ${b})` };
}

// A song's cover (or a placeholder), loaded when it comes near the view.
export function Cover(props: { id: string | null; label: string; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    const el = ref.current;
    if (!el || !props.id) return;
    let live = true;
    const id = props.id;
    const io = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        io.disconnect();
        void coverUrl(id).then((u) => live && setUrl(u));
      },
      { rootMargin: "300px" },
    );
    io.observe(el);
    return () => {
      live = false;
      io.disconnect();
    };
  }, [props.id]);
  return (
    <span ref={ref} className={"music-cover " + (props.className ?? "")} style={url ? undefined : placeholderStyle(props.label)}>
      {url ? <img src={url} alt="" /> : <Glyph name="note" />}
    </span>
  );
}

function totalLength(seconds: number): string {
  if (seconds >= 3600) return translate("{0} h {1} min", Math.floor(seconds / 3600), Math.floor((seconds % 3600) / 60));
  if (seconds >= 60) return `${Math.floor(seconds / 60)} min`;
  return `${seconds} s`;
}

function songCount(n: number): string {
  return `${n} ${translate(n === 1 ? "música" : "músicas")}`;
}

const NAV: [string, string][] = [
  ["home", "Início"],
  ["musicas", "Músicas"],
  ["artistas", "Artistas"],
  ["albuns", "Álbuns"],
  ["playlists", "Playlists"],
];

export function MusicApp(props: { location: Location; navigate: Navigate; query: string }) {
  const [lib, scan] = useLibrary();
  const [menu, setMenu] = useState<MenuState | null>(null);
  const folder = props.location.folder || "home";
  const colon = folder.indexOf(":");
  const page = colon < 0 ? folder : folder.slice(0, colon);
  const key = colon < 0 ? "" : folder.slice(colon + 1);
  const nav = (f: string) => go(props.navigate, f);
  const byId = useMemo(() => new Map((lib?.songs ?? []).map((s) => [s.id, s])), [lib]);
  const albums = useMemo(() => new Map((lib?.albums ?? []).map((a) => [a.key, a])), [lib]);

  const ctx: PageContext | null = lib ? { lib, byId, albums, nav, setMenu } : null;
  let body: React.ReactNode = null;
  const query = props.query.trim();
  if (!ctx) body = <p className="muted music-loading">{translate("Carregando…")}</p>;
  else if (query) body = <SearchPage ctx={ctx} text={query} />;
  else if (!lib!.songs.length) body = <EmptyLibrary />;
  else if (page === "musicas") body = <SongsPage ctx={ctx} />;
  else if (page === "artistas") body = <ArtistsPage ctx={ctx} />;
  else if (page === "artista") body = <ArtistPage ctx={ctx} artistKey={key} />;
  else if (page === "albuns") body = <AlbumsPage ctx={ctx} />;
  else if (page === "album") body = <AlbumPage ctx={ctx} albumKey={key} />;
  else if (page === "playlists") body = <PlaylistsPage ctx={ctx} />;
  else if (page === "playlist") body = <PlaylistPage ctx={ctx} id={key} />;
  else if (page === "busca") body = <SearchPage ctx={ctx} text={key} />;
  else body = <HomePage ctx={ctx} scan={scan} />;

  const active = page === "artista" ? "artistas" : page === "album" ? "albuns" : page === "playlist" ? "playlists" : page;
  return (
    <div className="music-app">
      <nav className="music-nav" aria-label={translate("Música")}>
        {NAV.map(([segment, label]) => (
          <button key={segment} className={"music-nav-entry" + (active === segment ? " active" : "")} aria-current={active === segment ? "page" : undefined}
            onClick={() => nav(segment)}>{translate(label)}</button>
        ))}
        <h3 className="music-nav-head">{translate("Suas playlists")}</h3>
        {(lib?.playlists ?? []).map((p) => (
          <button key={p.id} className={"music-nav-entry playlist" + (page === "playlist" && key === p.id ? " active" : "")} onClick={() => nav(`playlist:${p.id}`)}>
            {p.name}
          </button>
        ))}
        <button className="music-nav-entry new" onClick={() => newPlaylist([], nav)}>+ {translate("Nova playlist")}</button>
      </nav>
      <div className="music-page">
        {scan?.running && <ScanBanner scan={scan} />}
        {body}
      </div>
      {menu && <Menu menu={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}

interface PageContext {
  lib: Library;
  byId: Map<string, Song>;
  albums: Map<string, Album>;
  nav: (folder: string) => void;
  setMenu: (menu: MenuState | null) => void;
}

function ScanBanner(props: { scan: ScanState }) {
  const { scan } = props;
  const text =
    scan.paused === "play"
      ? translate("Leitura das músicas em pausa enquanto você ouve ou baixa…")
      : scan.paused === "flood"
        ? translate("O Telegram pediu uma pausa; a leitura das músicas continua sozinha daqui a pouco…")
        : translate("Lendo as informações das músicas (artista, álbum)…");
  return (
    <div className="music-scan" role="status">
      <span>{text}</span>
      <span className="muted"> {scan.done} {translate("de")} {scan.total}</span>
      <div className="music-scan-bar"><div style={{ width: `${scan.total ? (100 * scan.done) / scan.total : 0}%` }} /></div>
    </div>
  );
}

function EmptyLibrary() {
  return (
    <div className="empty-state music-empty">
      <h2>{translate("Nenhuma música ainda")}</h2>
      <p>{translate("Todos os arquivos de áudio do seu Drive (MP3, M4A, FLAC, OGG…) aparecem aqui, separados por artista e álbum, para você ouvir e montar playlists.")}</p>
    </div>
  );
}

function PlayButtons(props: { ids: string[]; name: string }) {
  return (
    <div className="music-actions">
      <button className="btn primary" disabled={!props.ids.length} onClick={() => player.playShuffled(props.ids, props.name, false)}>
        <Glyph name="play" size={16} /> {translate("Tocar")}
      </button>
      <button className="btn" disabled={!props.ids.length} onClick={() => player.playShuffled(props.ids, props.name, true)}>
        <Glyph name="shuffle" size={16} /> {translate("Aleatório")}
      </button>
    </div>
  );
}

function HomePage(props: { ctx: PageContext; scan: ScanState | null }) {
  const { lib, byId, albums, nav } = props.ctx;
  const all = lib.songs.map((s) => s.id);
  const recent = Object.entries(lib.plays)
    .filter(([id]) => byId.has(id))
    .sort((a, b) => b[1][1] - a[1][1])
    .slice(0, 5)
    .map(([id]) => byId.get(id)!);
  const played = playedAlbums(lib.albums, lib.plays);
  const added = [...lib.albums]
    .map((a) => ({ a, t: Math.max(...a.tracks.map((id) => byId.get(id)?.created ?? 0)) }))
    .sort((x, y) => y.t - x.t)
    .slice(0, 12)
    .map((x) => x.a);
  return (
    <div className="music-view">
      <h1 className="view-title">{translate("Música")}</h1>
      <p className="muted">{translate("{0} músicas · {1} álbuns · {2} artistas", lib.songs.length, lib.albums.length, lib.artists.length)}</p>
      <PlayButtons ids={all} name={translate("Todas as músicas")} />
      {recent.length ? (
        <>
          <h2 className="music-section">{translate("Tocadas recentemente")}</h2>
          <SongList ctx={props.ctx} songs={recent} name={translate("Tocadas recentemente")} covers />
          {played.recent.length ? (
            <>
              <h2 className="music-section">{translate("Álbuns tocados recentemente")}</h2>
              <AlbumGrid ctx={props.ctx} albums={played.recent} />
            </>
          ) : null}
          {played.most.length ? (
            <>
              <h2 className="music-section">{translate("Mais tocados")}</h2>
              <AlbumGrid ctx={props.ctx} albums={played.most} />
            </>
          ) : null}
        </>
      ) : (
        <p className="muted music-tip">{translate("Conforme você ouve, aqui aparecem as últimas músicas tocadas e os álbuns que você mais escuta, em todos os seus aparelhos.")}</p>
      )}
      <div className="music-section-head">
        <h2 className="music-section">{translate("Adicionados recentemente")}</h2>
        <button className="btn link" onClick={() => nav("albuns")}>{translate("Ver todos")}</button>
      </div>
      <AlbumGrid ctx={props.ctx} albums={added.filter((a) => albums.has(a.key))} />
    </div>
  );
}

function SongsPage(props: { ctx: PageContext }) {
  const [sort, setSort] = useState<"title" | "artist" | "recent">("title");
  const songs = useMemo(() => {
    const list = [...props.ctx.lib.songs];
    if (sort === "artist")
      list.sort((a, b) => a.artist.localeCompare(b.artist) || a.album.localeCompare(b.album) || a.track - b.track);
    else if (sort === "recent") list.sort((a, b) => (b.created ?? 0) - (a.created ?? 0));
    return list;
  }, [props.ctx.lib, sort]);
  return (
    <div className="music-view">
      <h1 className="view-title">{translate("Músicas")} <span className="muted">{songs.length}</span></h1>
      <PlayButtons ids={songs.map((s) => s.id)} name={translate("Músicas")} />
      <div className="chips">
        {(["title", "artist", "recent"] as const).map((s) => (
          <button key={s} className={"chip" + (sort === s ? " on" : "")} aria-pressed={sort === s} onClick={() => setSort(s)}>
            {translate(s === "title" ? "Título" : s === "artist" ? "Artista" : "Recentes")}
          </button>
        ))}
      </div>
      <SongList ctx={props.ctx} songs={songs} name={translate("Músicas")} covers />
    </div>
  );
}

function ArtistsPage(props: { ctx: PageContext }) {
  return (
    <div className="music-view">
      <h1 className="view-title">{translate("Artistas")}</h1>
      <div className="music-grid">
        {props.ctx.lib.artists.map((a) => (
          <button key={a.key} className="music-card artist" onClick={() => props.ctx.nav(`artista:${a.key}`)}>
            <Cover id={artistCover(props.ctx, a)} label={a.name} className="round" />
            <span className="music-card-title">{translate(a.name === UNKNOWN_ARTIST ? UNKNOWN_ARTIST : a.name)}</span>
            <span className="muted">{songCount(a.tracks.length)}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

function artistCover(ctx: PageContext, a: Artist): string | null {
  const album = a.albums.length ? ctx.albums.get(a.albums[0]) : undefined;
  return album?.tracks[0] ?? a.tracks[0] ?? null;
}

function ArtistPage(props: { ctx: PageContext; artistKey: string }) {
  const { ctx } = props;
  const artist = ctx.lib.artists.find((a) => a.key === props.artistKey);
  if (!artist) return <p className="muted music-missing">{translate("Artista não encontrado.")}</p>;
  const songs = artist.tracks
    .map((id) => ctx.byId.get(id)!)
    .filter(Boolean)
    .sort((a, b) => a.album.localeCompare(b.album) || a.disc - b.disc || a.track - b.track);
  return (
    <div className="music-view">
      <div className="music-hero">
        <Cover id={artistCover(ctx, artist)} label={artist.name} className="big round" />
        <div>
          <p className="muted">{translate("Artista")}</p>
          <h1 className="view-title">{artist.name}</h1>
          <p className="muted">{songCount(artist.tracks.length)} · {artist.albums.length} {translate(artist.albums.length === 1 ? "álbum" : "álbuns")}</p>
          <PlayButtons ids={songs.map((s) => s.id)} name={artist.name} />
        </div>
      </div>
      <h2 className="music-section">{translate("Álbuns")}</h2>
      <AlbumGrid ctx={ctx} albums={artist.albums.map((k) => ctx.albums.get(k)!).filter(Boolean)} />
      <h2 className="music-section">{translate("Músicas")}</h2>
      <SongList ctx={ctx} songs={songs} name={artist.name} covers />
    </div>
  );
}

function AlbumGrid(props: { ctx: PageContext; albums: Album[] }) {
  return (
    <div className="music-grid">
      {props.albums.map((a) => (
        <button key={a.key} className="music-card" onClick={() => props.ctx.nav(`album:${a.key}`)}>
          <Cover id={a.tracks[0] ?? null} label={a.title} />
          <span className="music-card-title">{a.title}</span>
          <span className="muted">{a.artist}{a.year ? ` · ${a.year}` : ""}</span>
        </button>
      ))}
    </div>
  );
}

function AlbumsPage(props: { ctx: PageContext }) {
  return (
    <div className="music-view">
      <h1 className="view-title">{translate("Álbuns")}</h1>
      <AlbumGrid ctx={props.ctx} albums={props.ctx.lib.albums} />
    </div>
  );
}

function AlbumPage(props: { ctx: PageContext; albumKey: string }) {
  const { ctx } = props;
  const album = ctx.albums.get(props.albumKey);
  if (!album) return <p className="muted music-missing">{translate("Álbum não encontrado.")}</p>;
  const songs = album.tracks.map((id) => ctx.byId.get(id)!).filter(Boolean);
  const first = songs[0];
  return (
    <div className="music-view">
      <div className="music-hero">
        <Cover id={album.tracks[0] ?? null} label={album.title} className="big" />
        <div>
          <p className="muted">{translate("Álbum")}{album.year ? ` · ${album.year}` : ""}</p>
          <h1 className="view-title">{album.title}</h1>
          <button className="btn link" onClick={() => first && ctx.nav(`artista:${first.artistKey}`)}>{album.artist}</button>
          <p className="muted">{songCount(songs.length)} · {totalLength(album.duration)}</p>
          <PlayButtons ids={songs.map((s) => s.id)} name={album.title} />
        </div>
      </div>
      <SongList ctx={ctx} songs={songs} name={album.title} numbered />
    </div>
  );
}

function PlaylistsPage(props: { ctx: PageContext }) {
  const { ctx } = props;
  return (
    <div className="music-view">
      <div className="music-section-head">
        <h1 className="view-title">{translate("Playlists")}</h1>
        <button className="btn" onClick={() => newPlaylist([], ctx.nav)}>{translate("Nova playlist")}</button>
      </div>
      {!ctx.lib.playlists.length ? (
        <div className="empty-state">
          <h2>{translate("Nenhuma playlist ainda")}</h2>
          <p>{translate("Crie playlists para juntar as músicas que você quiser. Elas não copiam nada e aparecem iguais em todos os seus aparelhos.")}</p>
          <button className="btn primary" onClick={() => newPlaylist([], ctx.nav)}>{translate("Criar playlist")}</button>
        </div>
      ) : (
        <div className="music-grid">
          {ctx.lib.playlists.map((p) => {
            const present = p.items.filter((id) => ctx.byId.has(id));
            return (
              <button key={p.id} className="music-card" onClick={() => ctx.nav(`playlist:${p.id}`)}>
                <Cover id={present[0] ?? null} label={p.name} />
                <span className="music-card-title">{p.name}</span>
                <span className="muted">{songCount(present.length)}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

function PlaylistPage(props: { ctx: PageContext; id: string }) {
  const { ctx } = props;
  const list = ctx.lib.playlists.find((p) => p.id === props.id);
  if (!list) return <p className="muted music-missing">{translate("Playlist não encontrada (pode ter sido excluída em outro aparelho).")}</p>;
  const songs = list.items.map((id) => ctx.byId.get(id)).filter((s): s is Song => !!s);
  const duration = songs.reduce((t, s) => t + s.duration, 0);
  return (
    <div className="music-view">
      <div className="music-hero">
        <Cover id={songs[0]?.id ?? null} label={list.name} className="big" />
        <div>
          <p className="muted">{translate("Playlist")}</p>
          <h1 className="view-title">{list.name}</h1>
          <p className="muted">{songCount(songs.length)} · {totalLength(duration)}</p>
          <PlayButtons ids={songs.map((s) => s.id)} name={list.name} />
          <div className="music-actions">
            <button className="btn" onClick={() => pickSongs(ctx, list)}>{translate("Adicionar músicas")}</button>
            <button className="btn" onClick={() => renamePlaylist(list)}>{translate("Renomear playlist")}</button>
            <button className="btn" onClick={() => void deletePlaylist(list, ctx.nav)}>{translate("Excluir playlist")}</button>
          </div>
        </div>
      </div>
      {songs.length ? (
        <SongList ctx={ctx} songs={songs} name={list.name} covers playlist={list} />
      ) : (
        <p className="muted">{translate("Playlist vazia. Use “Adicionar músicas” ou o menu ⋮ de qualquer música.")}</p>
      )}
    </div>
  );
}

function SearchPage(props: { ctx: PageContext; text: string }) {
  const { ctx, text } = props;
  const words = fold(text).split(/\s+/).filter(Boolean);
  const matches = (hay: string) => words.every((w) => fold(hay).includes(w));
  const songs = searchSongs(ctx.lib.songs, text);
  const artists = ctx.lib.artists.filter((a) => matches(a.name)).slice(0, 12);
  const albums = ctx.lib.albums.filter((a) => matches(`${a.title} ${a.artist}`)).slice(0, 12);
  if (!songs.length && !artists.length && !albums.length)
    return (
      <div className="music-view">
        <h1 className="view-title">{translate("Nada encontrado")}</h1>
        <p className="muted">{translate("Pesquise pelo nome da música, artista, álbum ou gênero.")}</p>
      </div>
    );
  return (
    <div className="music-view">
      <h1 className="view-title">{translate("Resultados para “") + text + "”"}</h1>
      {artists.length > 0 && (
        <>
          <h2 className="music-section">{translate("Artistas")}</h2>
          <div className="music-grid">
            {artists.map((a) => (
              <button key={a.key} className="music-card artist" onClick={() => ctx.nav(`artista:${a.key}`)}>
                <Cover id={artistCover(ctx, a)} label={a.name} className="round" />
                <span className="music-card-title">{a.name}</span>
              </button>
            ))}
          </div>
        </>
      )}
      {albums.length > 0 && (
        <>
          <h2 className="music-section">{translate("Álbuns")}</h2>
          <AlbumGrid ctx={ctx} albums={albums} />
        </>
      )}
      {songs.length > 0 && (
        <>
          <h2 className="music-section">{translate("Músicas")}</h2>
          <SongList ctx={ctx} songs={songs} name={translate("Pesquisa: ") + text} covers />
        </>
      )}
    </div>
  );
}

// ---- song rows ----

function SongList(props: { ctx: PageContext; songs: Song[]; name: string; covers?: boolean; numbered?: boolean; playlist?: Playlist }) {
  const state = usePlayer();
  const current = state.index >= 0 ? state.queue[state.index] : null;
  const [shown, setShown] = useState(60);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = end.current;
    if (!el || shown >= props.songs.length) return;
    const io = new IntersectionObserver((e) => e.some((x) => x.isIntersecting) && setShown((n) => n + 120), { rootMargin: "1200px" });
    io.observe(el);
    return () => io.disconnect();
  }, [shown, props.songs.length]);
  const ids = props.songs.map((s) => s.id);
  return (
    <div className="music-songs" role="list">
      {props.songs.slice(0, shown).map((s, i) => {
        const playing = s.id === current;
        const openMenu = (x: number, y: number) => props.ctx.setMenu(songMenu(props.ctx, s, x, y, props.playlist, i));
        return (
          <div key={s.id} role="listitem" className={"music-song" + (playing ? " playing" : "")}
            onContextMenu={(e) => {
              e.preventDefault();
              openMenu(e.clientX, e.clientY);
            }}>
            <button className="music-song-main" onClick={() => player.playList(ids, i, props.name)} aria-label={s.title}>
              <span className="music-song-n">{playing ? <span className="music-eq" aria-hidden="true" /> : props.numbered ? s.track || i + 1 : i + 1}</span>
              {props.covers && <Cover id={s.id} label={s.album} className="small" />}
              <span className="music-song-title">
                <span className="title">{s.title}</span>
                <span className="muted">{s.artist}</span>
              </span>
              {!props.numbered && <span className="music-song-album muted">{s.album}</span>}
              <span className="music-song-length muted">{s.duration ? songLength(s.duration) : ""}</span>
            </button>
            <button className="icon-btn" aria-label={translate("Mais opções")} title={translate("Mais opções")}
              onClick={(e) => {
                const r = e.currentTarget.getBoundingClientRect();
                openMenu(r.left, r.bottom);
              }}>
              <Glyph name="more" />
            </button>
          </div>
        );
      })}
      <div ref={end} />
    </div>
  );
}

function songMenu(ctx: PageContext, s: Song, x: number, y: number, playlist?: Playlist, at?: number): MenuState {
  const entries: MenuState["entries"] = [
    {
      label: translate("Tocar a seguir"),
      run: () => {
        player.enqueue([s.id], true);
        notify(translate("“{0}” toca em seguida", s.title));
      },
    },
    {
      label: translate("Adicionar à fila"),
      run: () => {
        player.enqueue([s.id], false);
        notify(translate("Adicionada à fila"));
      },
    },
    { label: translate("Adicionar à playlist…"), run: () => addToPlaylistDialog(ctx, [s.id]) },
  ];
  if (playlist && at !== undefined) {
    const position = playlist.items.indexOf(s.id);
    entries.push(
      {
        label: translate("Tirar desta playlist"),
        run: () => void music.removeFromPlaylist(playlist.id, [s.id]).then(() => notify(translate("Tirada da playlist"))),
      },
      { label: translate("Mover para cima"), disabled: position <= 0, run: () => void music.movePlaylistEntry(playlist.id, position, position - 1) },
      {
        label: translate("Mover para baixo"),
        disabled: position < 0 || position >= playlist.items.length - 1,
        run: () => void music.movePlaylistEntry(playlist.id, position, position + 1),
      },
    );
  }
  entries.push(
    { label: translate("Ir para o álbum"), run: () => ctx.nav(`album:${s.albumKey}`) },
    { label: translate("Ir para o artista"), run: () => ctx.nav(`artista:${s.artistKey}`) },
    { label: translate("Editar informações"), run: () => openSongEditor(s.id, s.name, songRows(s)) },
  );
  return { x, y, title: `${s.title} · ${s.artist}`, entries };
}

// The file facts the music page knows of a song, for its editor.
function songRows(s: Song): [string, string][] {
  const rows: [string, string][] = [];
  if (s.size !== undefined) rows.push([translate("Tamanho"), formatSize(s.size)]);
  if (s.mime) rows.push([translate("Tipo"), s.mime]);
  if (s.created) rows.push([translate("Criado"), formatDate(s.created, true)]);
  return rows;
}

// ---- playlist dialogs ----

function newPlaylist(ids: string[], nav: (folder: string) => void): void {
  promptName({
    title: translate("Nova playlist"),
    initial: translate("Minha playlist"),
    button: translate("Criar"),
    run: async (name) => {
      const id = await music.createPlaylist(name, ids);
      notify(translate("Playlist “{0}” criada", name));
      nav(`playlist:${id}`);
    },
  });
}

function renamePlaylist(list: Playlist): void {
  promptName({
    title: translate("Renomear playlist"),
    initial: list.name,
    button: translate("Salvar"),
    run: async (name) => {
      await music.renamePlaylist(list.id, name);
    },
  });
}

async function deletePlaylist(list: Playlist, nav: (folder: string) => void): Promise<void> {
  const yes = await confirmAction({
    title: translate("Excluir playlist?"),
    text: translate("Só a playlist é excluída. As músicas continuam no Drive."),
    button: translate("Excluir"),
    danger: true,
  });
  if (!yes) return;
  await music.deletePlaylist(list.id);
  notify(translate("Playlist excluída"));
  nav("playlists");
}

function addToPlaylistDialog(ctx: PageContext, ids: string[]): void {
  openDialog((close) => (
    <DialogFrame title={translate("Adicionar à playlist")} onClose={close} buttons={<button className="btn" onClick={close}>{translate("Cancelar")}</button>}>
      <div className="music-pick-list">
        <button className="btn wide" onClick={() => { close(); newPlaylist(ids, ctx.nav); }}>+ {translate("Nova playlist")}</button>
        {ctx.lib.playlists.map((p) => (
          <button key={p.id} className="btn wide" onClick={() => {
            close();
            void music.addToPlaylist(p.id, ids).then((added) =>
              notify(translate(added ? "Adicionada a “{0}”" : "Já estava em “{0}”", p.name)));
          }}>
            {p.name} <span className="muted">{p.items.length}</span>
          </button>
        ))}
      </div>
    </DialogFrame>
  ));
}

function pickSongs(ctx: PageContext, list: Playlist): void {
  openDialog((close) => <SongPicker ctx={ctx} list={list} close={close} />);
}

function SongPicker(props: { ctx: PageContext; list: Playlist; close: () => void }) {
  const [filter, setFilter] = useState("");
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const inList = new Set(props.list.items);
  const words = fold(filter).split(/\s+/).filter(Boolean);
  const rows = props.ctx.lib.songs.filter((s) => words.every((w) => fold(`${s.title} ${s.artist} ${s.album}`).includes(w))).slice(0, 300);
  const add = async () => {
    const added = await music.addToPlaylist(props.list.id, [...chosen]);
    props.close();
    notify(added ? `${added} ${translate(added === 1 ? "música adicionada" : "músicas adicionadas")}` : translate("Nenhuma música nova"));
  };
  return (
    <DialogFrame title={translate("Adicionar músicas")} onClose={props.close}
      buttons={
        <>
          <button className="btn" onClick={props.close}>{translate("Cancelar")}</button>
          <button className="btn primary" disabled={!chosen.size} onClick={() => void add()}>{translate("Adicionar")} ({chosen.size})</button>
        </>
      }>
      <input className="music-pick-filter" autoFocus value={filter} placeholder={translate("Procurar música, artista ou álbum")} onChange={(e) => setFilter(e.target.value)} />
      <div className="music-pick-list">
        {rows.map((s) => {
          const already = inList.has(s.id);
          return (
            <label key={s.id} className="music-pick">
              <input type="checkbox" checked={already || chosen.has(s.id)} disabled={already}
                onChange={(e) => {
                  const next = new Set(chosen);
                  if (e.target.checked) next.add(s.id);
                  else next.delete(s.id);
                  setChosen(next);
                }} />
              {s.title} <span className="muted">{s.artist}{already ? translate(" · já está na playlist") : ""}</span>
            </label>
          );
        })}
      </div>
    </DialogFrame>
  );
}
