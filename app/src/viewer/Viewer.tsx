// The media viewer: one file shown over the whole window (image, video,
// audio, PDF, text or code), stepping through a list. The drive opens it
// with the folder as the list; the photo screens add their extras
// (favourite, delete, the information panel).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type React from "react";
import type { ReactNode } from "react";
import { formatSize } from "../i18n/format";
import { translate } from "../i18n/i18n";
import { Icon, ItemIcon } from "../drive/icons";
import type { DriveItem } from "../drive/model";
import { notify } from "../shell/services";
import { getPref, setPref } from "../settings/settings";
import { thumbUrl } from "../drive/thumbs";
import { fetchWhole, prefetch, readExif, streamUrl } from "./client";
import { endSwipe, moveSwipe, startSwipe, swipeStyle, type Swipe } from "./gestures";
import { cameraLines, coordinates, fileLine, mapLink, type Exif } from "./info";
import { decodeText, displayType, nextVideo, PREFETCH_BELOW, tooLarge, unplayableVideo, viewerKind, type ViewerKind } from "./kinds";
import { playbackFailure } from "./player";
import { PdfView } from "./PdfView";
import { VideoPlayer } from "./VideoPlayer";

// What the photo screens add; every part is optional.
export interface PhotoExtras {
  favourite?: (item: DriveItem) => Promise<void>;
  // False: the item stays (refused or cancelled, already reported).
  remove?: (item: DriveItem) => Promise<void | false>;
  folderPath?: (item: DriveItem) => string;
  albums?: (item: DriveItem) => string[];
  showInDrive?: (item: DriveItem) => void;
  // People, things and text of the photo.
  rows?: (item: DriveItem) => ReactNode;
}

export interface ViewerProps {
  item: DriveItem;
  list: DriveItem[];
  // The folder's items: the next video and the subtitles come from here.
  siblings: DriveItem[];
  fromStart?: boolean;
  onNavigate: (item: DriveItem, fromStart?: boolean) => void;
  onClose: () => void;
  onDownload: (item: DriveItem) => void;
  extras?: PhotoExtras;
}

type Content =
  | { state: "loading"; progress: number }
  | { state: "large" }
  | { state: "legacy" }
  | { state: "error"; message: string }
  | { state: "image"; url: string; blob: Blob }
  | { state: "pdf"; blob: Blob }
  | { state: "text"; text: string }
  | { state: "audio"; url: string }
  | { state: "video"; url: string; fromStream: boolean };

const WIDE = 760;

export function Viewer(props: ViewerProps) {
  const { item, list } = props;
  const kind = viewerKind(item) as ViewerKind;
  const [content, setContent] = useState<Content>({ state: "loading", progress: 0 });
  const [thumb, setThumb] = useState<string | null>(null);
  const [exif, setExif] = useState<Exif | null>(null);
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const [streamFailed, setStreamFailed] = useState<Set<string>>(() => new Set());
  const [info, setInfo] = useState(false);
  const [swipe, setSwipe] = useState<Swipe | null>(null);
  const [starred, setStarred] = useState(item.starred);
  const [items, setItems] = useState(list);
  useEffect(() => setItems(list), [list]);
  useEffect(() => setStarred(item.starred), [item.id, item.starred]);

  const at = items.findIndex((i) => i.id === item.id);
  const prev = at > 0 ? items[at - 1] : null;
  const next = at >= 0 && at + 1 < items.length ? items[at + 1] : null;
  const extras = props.extras;
  const wide = () => window.innerWidth > WIDE;

  // The information panel's state is remembered on wide screens only.
  useEffect(() => {
    if (!extras || !wide()) return;
    void getPref("viewer.info").then((v) => setInfo(v === "1"));
  }, [extras]);
  const toggleInfo = useCallback(
    (open?: boolean) => {
      if (!extras) return;
      setInfo((was) => {
        const now = open ?? !was;
        if (wide()) void setPref("viewer.info", now ? "1" : "0").catch(() => undefined);
        return now;
      });
    },
    [extras],
  );

  // ---- the content of the item shown ----
  useEffect(() => {
    setContent({ state: "loading", progress: 0 });
    setExif(null);
    setNatural(null);
    setThumb(null);
    const controller = new AbortController();
    const urls: string[] = [];
    let live = true;
    const show = (c: Content) => live && setContent(c);
    if (item.hasThumb && (kind === "image" || kind === "video")) void thumbUrl(item.id).then((u) => live && setThumb(u));
    const whole = async (limitKind: ViewerKind): Promise<Blob | null> => {
      if (tooLarge(limitKind, item.size)) {
        show({ state: "large" });
        return null;
      }
      return fetchWhole(item.id, (p) => show({ state: "loading", progress: p }), controller.signal);
    };
    const objectUrl = (blob: Blob, type: string) => {
      const url = URL.createObjectURL(new Blob([blob], { type }));
      urls.push(url);
      return url;
    };
    void (async () => {
      try {
        if (kind === "video") {
          if (unplayableVideo(item.name)) return show({ state: "legacy" });
          const stream = !streamFailed.has(item.id) ? await streamUrl(item.id) : null;
          if (stream) return show({ state: "video", url: stream, fromStream: true });
          const blob = await whole("video");
          if (blob) show({ state: "video", url: objectUrl(blob, displayType("video", item.mime)), fromStream: false });
        } else if (kind === "audio") {
          const stream = await streamUrl(item.id);
          if (stream) return show({ state: "audio", url: stream });
          const blob = await whole("audio");
          if (blob) show({ state: "audio", url: objectUrl(blob, displayType("audio", item.mime)) });
        } else {
          const blob = await whole(kind);
          if (!blob) return;
          if (kind === "text" || kind === "code") show({ state: "text", text: decodeText(await blob.arrayBuffer()) });
          else if (kind === "pdf") show({ state: "pdf", blob });
          else show({ state: "image", url: objectUrl(blob, displayType("image", item.mime)), blob });
        }
      } catch (e) {
        // Moved on meanwhile: that failure is nobody's business.
        if (live && !controller.signal.aborted) show({ state: "error", message: (e as Error).message });
      }
    })();
    return () => {
      live = false;
      controller.abort();
      for (const u of urls) URL.revokeObjectURL(u);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [item.id, streamFailed]);

  // A picture shown: its EXIF facts from the bytes already here, and its
  // neighbours fetched ahead so that stepping is instant.
  const onImageLoad = (e: React.SyntheticEvent<HTMLImageElement>) => {
    const img = e.currentTarget;
    setNatural({ width: img.naturalWidth, height: img.naturalHeight });
    if (content.state === "image") {
      const shown = item.id;
      void readExif(content.blob).then((x) => shown === item.id && setExif(x));
    }
    // Vault files are not fetched ahead: nothing of them is kept on the device.
    for (const n of [next, prev]) {
      if (n && !n.enc && viewerKind(n) === "image" && n.size < PREFETCH_BELOW) prefetch(n.id);
    }
  };

  const onPlaybackFailure = (code: number) => {
    if (content.state !== "video") return;
    const outcome = playbackFailure(code, content.fromStream, item.size);
    if (outcome === "download") setStreamFailed((s) => new Set(s).add(item.id));
    else if (outcome === "format")
      setContent({ state: "error", message: translate("este vídeo usa um formato que este aparelho não toca. Baixe e assista num player como o VLC.") });
    else setContent({ state: "error", message: translate("este vídeo não pôde ser tocado aqui (formato não suportado ou falha ao carregar). Baixe para assistir.") });
  };

  // ---- keys ----
  const keys = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keys.current = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    const t = e.target as HTMLElement | null;
    const typing = !!t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);
    if (e.key === "Escape") {
      e.preventDefault();
      if (info && !wide()) toggleInfo(false);
      else props.onClose();
    } else if (typing) {
      return;
    } else if (e.key === "ArrowLeft" && prev) {
      e.preventDefault();
      props.onNavigate(prev);
    } else if (e.key === "ArrowRight" && next) {
      e.preventDefault();
      props.onNavigate(next);
    } else if ((e.key === "i" || e.key === "I") && extras && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      toggleInfo();
    }
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  // ---- touch gestures ----
  const vertical = ["image", "video", "audio"].includes(kind) || content.state === "large" || content.state === "error";
  const swipeContext = { width: window.innerWidth, height: window.innerHeight, hasPrev: !!prev, hasNext: !!next, hasInfo: !!extras, vertical };
  const fingers = useRef(0);
  const onTouchStart = (e: React.TouchEvent) => {
    fingers.current = e.touches.length;
    if (e.touches.length === 1) setSwipe(startSwipe(e.touches[0].clientX, e.touches[0].clientY, e.timeStamp));
    else setSwipe(null); // a second finger cancels
  };
  const onTouchMove = (e: React.TouchEvent) => {
    if (!swipe || e.touches.length !== 1) return;
    setSwipe(moveSwipe(swipe, e.touches[0].clientX, e.touches[0].clientY, e.timeStamp));
  };
  const onTouchEnd = () => {
    if (!swipe) return;
    const outcome = endSwipe(swipe, swipeContext);
    setSwipe(null);
    if (outcome === "prev" && prev) props.onNavigate(prev);
    else if (outcome === "next" && next) props.onNavigate(next);
    else if (outcome === "close") props.onClose();
    else if (outcome === "info") toggleInfo(true);
  };
  const follow = swipe ? swipeStyle(swipe, swipeContext) : null;

  // ---- photo extras ----
  const favourite = async () => {
    if (!extras?.favourite) return;
    try {
      await extras.favourite(item);
      setStarred(!starred);
      notify(translate(starred ? "Removido dos favoritos" : "Adicionado aos favoritos"));
    } catch (e) {
      notify(translate("Não foi possível concluir: {0}", (e as Error).message));
    }
  };
  const remove = async () => {
    if (!extras?.remove) return;
    try {
      if ((await extras.remove(item)) === false) return;
    } catch (e) {
      notify(translate("Não foi possível concluir: {0}", (e as Error).message));
      return;
    }
    const rest = items.filter((i) => i.id !== item.id);
    setItems(rest);
    const then = next ?? prev;
    if (then) props.onNavigate(then);
    else props.onClose();
  };

  const nextVid = useMemo(() => (kind === "video" ? nextVideo(props.siblings, item) : null), [kind, props.siblings, item]);

  const loading = content.state === "loading";
  const percent = loading ? Math.round(content.progress * 100) : 0;
  const body = (() => {
    switch (content.state) {
      case "loading":
        return thumb ? (
          <div className="viewer-loading over-thumb">
            <img src={thumb} alt="" className="viewer-thumb" />
            <div className="viewer-progress">
              <div className="spinner" />
              {content.progress > 0.02 && <span>{percent}%</span>}
            </div>
          </div>
        ) : (
          <div className="viewer-loading">
            <div className="spinner" />
            <span>{translate("Carregando…")}</span>
            {content.progress > 0.02 && <span>{percent}%</span>}
          </div>
        );
      case "large":
      case "legacy":
      case "error":
        return (
          <div className="viewer-message" onClick={(e) => e.stopPropagation()}>
            {content.state === "error" && <strong>{translate("Não foi possível abrir:")}</strong>}
            <p>
              {content.state === "large"
                ? translate("Este arquivo é grande demais para visualizar aqui.")
                : content.state === "legacy"
                  ? translate("Este formato de vídeo não toca no navegador nem no celular. Baixe e assista num player como o VLC.")
                  : content.message}
            </p>
            <button className="btn primary" onClick={() => props.onDownload(item)}>
              {translate("Baixar")}
            </button>
          </div>
        );
      case "image":
        return <img className="viewer-image" src={content.url} alt={item.name} onLoad={onImageLoad} onClick={(e) => e.stopPropagation()} draggable={false} />;
      case "pdf":
        return <PdfView data={content.blob} onError={(message) => setContent({ state: "error", message })} />;
      case "text":
        return (
          <pre className={"viewer-text" + (kind === "code" ? " code" : "")} onClick={(e) => e.stopPropagation()}>
            {content.text}
          </pre>
        );
      case "audio":
        return (
          <div className="viewer-audio" onClick={(e) => e.stopPropagation()}>
            <ItemIcon item={item} large />
            <audio src={content.url} controls autoPlay />
          </div>
        );
      case "video":
        return (
          <VideoPlayer
            key={content.url}
            src={content.url}
            fromStream={content.fromStream}
            item={item}
            poster={thumb}
            siblings={props.siblings}
            next={nextVid}
            fromStart={props.fromStart}
            onOpen={(v, fromStart) => props.onNavigate(v, fromStart)}
            onFailure={onPlaybackFailure}
          />
        );
    }
  })();

  return (
    <div
      className="overlay viewer"
      role="dialog"
      aria-label={item.name}
      data-kind={kind}
      style={follow ? { background: `rgba(8, 10, 16, ${follow.backdrop})` } : undefined}
    >
      <div className="viewer-bar">
        <button className="icon-btn viewer-close" title={translate("Fechar")} aria-label={translate("Fechar")} onClick={props.onClose}>
          <Icon name="back" />
        </button>
        <ItemIcon item={item} />
        <span className="viewer-name" title={item.name}>
          {item.name}
        </span>
        {items.length > 1 && at >= 0 && (
          <span className="viewer-position">
            {at + 1} {translate("de")} {items.length}
          </span>
        )}
        <span className="viewer-size">{formatSize(item.size)}</span>
        <span className="viewer-fill" />
        {extras?.favourite && (
          <button className={"icon-btn" + (starred ? " on" : "")} title={translate(starred ? "Desfavoritar" : "Favoritar")} aria-label={translate(starred ? "Desfavoritar" : "Favoritar")} onClick={() => void favourite()}>
            <Icon name={starred ? "heart-filled" : "heart"} />
          </button>
        )}
        {extras && (
          <button className={"icon-btn" + (info ? " on" : "")} title={translate("Informações (i)")} aria-label={translate("Informações")} onClick={() => toggleInfo()}>
            <Icon name="info" />
          </button>
        )}
        <button className="btn viewer-download" onClick={() => props.onDownload(item)}>
          {translate("Baixar")}
        </button>
        {extras?.remove && (
          <button className="icon-btn" title={translate("Excluir")} aria-label={translate("Excluir")} onClick={() => void remove()}>
            <Icon name="trash" />
          </button>
        )}
      </div>
      <div className="viewer-main">
        <div
          className="viewer-stage"
          onClick={(e) => e.target === e.currentTarget && props.onClose()}
          onTouchStart={onTouchStart}
          onTouchMove={onTouchMove}
          onTouchEnd={onTouchEnd}
          onTouchCancel={() => setSwipe(null)}
        >
          <div
            className="viewer-content"
            onClick={(e) => e.target === e.currentTarget && props.onClose()}
            style={follow ? { transform: `translate(${follow.x}px, ${follow.y}px) scale(${follow.scale})` } : undefined}
          >
            {body}
          </div>
          {prev && (
            <button className="viewer-step prev" title={translate("Anterior")} aria-label={translate("Anterior")} onClick={() => props.onNavigate(prev)}>
              <Icon name="prev" />
            </button>
          )}
          {next && (
            <button className="viewer-step next" title={translate("Próximo")} aria-label={translate("Próximo")} onClick={() => props.onNavigate(next)}>
              <Icon name="next" />
            </button>
          )}
        </div>
        {extras && info && <InfoPanel item={item} exif={exif} natural={natural} extras={extras} onClose={() => toggleInfo(false)} close={props.onClose} />}
      </div>
    </div>
  );
}

function InfoPanel(props: { item: DriveItem; exif: Exif | null; natural: { width: number; height: number } | null; extras: PhotoExtras; onClose: () => void; close: () => void }) {
  const { item, exif, extras } = props;
  const taken = item.taken || exif?.taken;
  const date = new Date(taken || item.created);
  const dateText = new Intl.DateTimeFormat(undefined, { weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(date);
  const timeText = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }).format(date);
  const camera = cameraLines(exif);
  const geo = item.geo ?? exif?.geo;
  const albums = extras.albums?.(item) ?? [];
  return (
    <aside className="viewer-info" aria-label={translate("Informações")}>
      <div className="viewer-info-head">
        <strong>{translate("Informações")}</strong>
        <button className="icon-btn" title={translate("Fechar informações")} aria-label={translate("Fechar informações")} onClick={props.onClose}>
          <Icon name="close" />
        </button>
      </div>
      <div className="info-row">
        <div>{dateText}</div>
        <div className="muted">
          {timeText}
          {!taken && translate(" · data de envio (a foto não tem data)")}
        </div>
      </div>
      {extras.rows?.(item)}
      <div className="info-row">
        <div>{item.name}</div>
        <div className="muted">{fileLine(item, exif, props.natural)}</div>
      </div>
      {camera && (
        <div className="info-row">
          <div>{camera.name}</div>
          {camera.details && <div className="muted">{camera.details}</div>}
        </div>
      )}
      {geo && (
        <div className="info-row">
          <div>{translate("Local da foto")}</div>
          <div className="muted">{coordinates(geo)}</div>
          <a href={mapLink(geo)} target="_blank" rel="noreferrer">
            {translate("Abrir no mapa")}
          </a>
        </div>
      )}
      {extras.folderPath && (
        <div className="info-row">
          <div>{extras.folderPath(item)}</div>
          {extras.showInDrive && (
            <button
              className="btn link"
              onClick={() => {
                props.close();
                extras.showInDrive?.(item);
              }}
            >
              {translate("Mostrar no Drive")}
            </button>
          )}
        </div>
      )}
      {albums.length > 0 && (
        <div className="info-row">
          <div>{translate("Álbuns")}</div>
          <div className="muted">{albums.join(" · ")}</div>
        </div>
      )}
      {item.origin && (
        <div className="info-row">
          <div>
            {translate("Enviado pelo")} {item.origin}
          </div>
          <div className="muted">{new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(item.created))}</div>
        </div>
      )}
    </aside>
  );
}
