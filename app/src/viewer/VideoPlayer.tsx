// The video player: plays a stream address of the core (or a downloaded
// copy), continues where the video was left, offers the next video of the
// folder, loads the subtitles lying next to it, and has keyboard, mouse and
// touch controls. Closing it stops the stream's pending reads.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type React from "react";
import { translate, tx } from "../i18n/i18n";
import type { DriveItem } from "../drive/model";
import { fetchWhole, loadSubtitle, releaseStream, streamStats, subtitleCandidates, type Candidate } from "./client";
import { addFlash, atEnd, clampSeek, clock, cueAt, delayText, flashText, rateText, showNextOffer, stepRate, subtitleFontPx, zoneAt, type Cue, type Flash } from "./player";
import { loadPlayerPrefs, positions, savePlayerPref, type SubSize } from "./resume";

const SUB_LIMIT = 5_242_880;
const isSubtitle = (name: string) => /\.(srt|vtt)$/i.test(name);

export interface VideoPlayerProps {
  src: string;
  fromStream: boolean;
  item: DriveItem;
  poster: string | null;
  siblings: DriveItem[];
  next: DriveItem | null;
  fromStart?: boolean;
  onOpen: (item: DriveItem, fromStart: boolean) => void;
  onFailure: (code: number) => void;
}

interface Loaded {
  name: string;
  cues: Cue[];
}

const SUB_SIZES: [SubSize, string][] = [
  ["p", tx("Pequena")],
  ["m", tx("Média")],
  ["g", tx("Grande")],
];

// The player's glyphs, drawn here: no font on the machine is relied on.
const GLYPHS: Record<string, string> = {
  play: "M8 5v14l11-7z",
  pause: "M7 5h4v14H7zM13 5h4v14h-4z",
  back: "M12 5V2L7 6l5 4V7a6 6 0 1 1-6 6H4a8 8 0 1 0 8-8z",
  forward: "M12 5V2l5 4-5 4V7a6 6 0 1 0 6 6h2a8 8 0 1 1-8-8z",
  next: "M6 6l8.5 6L6 18zM16 6h2v12h-2z",
  volume: "M4 9v6h4l5 4V5L8 9zM16 8.5a5 5 0 0 1 0 7M18.5 6a8.5 8.5 0 0 1 0 12",
  mute: "M4 9v6h4l5 4V5L8 9zM16 9l5 6M21 9l-5 6",
  settings: "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19.4 13a7.5 7.5 0 0 0 0-2l2-1.6-2-3.4-2.4 1a7 7 0 0 0-1.7-1L15 3h-4l-.3 3a7 7 0 0 0-1.7 1l-2.4-1-2 3.4 2 1.6a7.5 7.5 0 0 0 0 2l-2 1.6 2 3.4 2.4-1a7 7 0 0 0 1.7 1l.3 3h4l.3-3a7 7 0 0 0 1.7-1l2.4 1 2-3.4z",
  pip: "M3 5h18v14H3zM12 12h7v5h-7z",
  full: "M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5",
  unfull: "M9 4v5H4M20 9h-5V4M15 20v-5h5M4 15h5v5",
};

function Glyph(props: { name: string }) {
  const filled = props.name === "play" || props.name === "pause" || props.name === "next";
  return (
    <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
      <path d={GLYPHS[props.name]} fill={filled ? "currentColor" : "none"} stroke="currentColor" strokeWidth={filled ? 0 : 1.8} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function VideoPlayer(props: VideoPlayerProps) {
  const { item, next } = props;
  const video = useRef<HTMLVideoElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(NaN);
  const [buffered, setBuffered] = useState<[number, number][]>([]);
  const [volume, setVolume] = useState(1);
  const [muted, setMuted] = useState(false);
  const [rate, setRate] = useState(1);
  const [subSize, setSubSize] = useState<SubSize>("m");
  const [controls, setControls] = useState(true);
  const [menu, setMenu] = useState<null | "settings" | "subs">(null);
  const [subs, setSubs] = useState<Loaded | null>(null);
  const [subsOn, setSubsOn] = useState(false);
  const [delay, setDelay] = useState(0);
  const [subError, setSubError] = useState<string | null>(null);
  const [candidates, setCandidates] = useState<Candidate[]>([]);
  const [chip, setChip] = useState<number | null>(null);
  const [offerCancelled, setOfferCancelled] = useState(false);
  const [countdown, setCountdown] = useState<number | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [waitText, setWaitText] = useState<string | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const [fallbackFs, setFallbackFs] = useState(false);
  const [flash, setFlash] = useState<Flash | null>(null);
  const [hover, setHover] = useState<{ x: number; t: number } | null>(null);
  const [seeking, setSeeking] = useState(false);
  const [win, setWin] = useState({ w: window.innerWidth, h: window.innerHeight });
  const touch = useRef(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const siblingsById = useMemo(() => new Map(props.siblings.map((s) => [s.name, s])), [props.siblings]);

  // ---- remembered volume, rate and subtitle size ----
  useEffect(() => {
    void loadPlayerPrefs().then((p) => {
      setVolume(p.volume);
      setRate(p.rate);
      setSubSize(p.subSize);
      const v = video.current;
      if (v) {
        v.volume = p.volume;
        v.muted = p.volume === 0;
        v.playbackRate = p.rate;
      }
    });
  }, []);

  // ---- resume and save ----
  // Past 5 seconds the place is kept; in the last 20 seconds it is forgotten.
  const save = useCallback(() => {
    const v = video.current;
    if (v) void positions.save(item.id, v.currentTime, v.duration);
  }, [item.id]);
  const onLoadedMetadata = async () => {
    const v = video.current;
    if (!v) return;
    setDuration(v.duration);
    v.playbackRate = rate;
    if (props.fromStart) return;
    const saved = await positions.get(item.id);
    if (saved !== undefined && saved > 15 && saved < v.duration - 20) {
      v.currentTime = saved;
      setChip(saved);
    }
  };
  useEffect(() => {
    if (chip === null) return;
    const t = setTimeout(() => setChip(null), 7000);
    return () => clearTimeout(t);
  }, [chip]);
  useEffect(() => {
    if (!playing) return;
    const t = setInterval(() => {
      const v = video.current;
      if (v && v.currentTime > 5 && Number.isFinite(v.duration)) save();
    }, 5000);
    return () => clearInterval(t);
  }, [playing, save]);

  // ---- closing: keep the place, stop the stream's reads ----
  useEffect(() => {
    const v = video.current;
    const src = props.src;
    const fromStream = props.fromStream;
    return () => {
      save();
      if (v) {
        v.pause();
        v.removeAttribute("src");
        v.load();
      }
      if (fromStream) releaseStream(src);
    };
  }, [props.src, props.fromStream, save]);

  // ---- subtitles beside the video ----
  const loadFromDrive = useCallback(async (sub: DriveItem, auto: boolean) => {
    setSubError(null);
    try {
      if (sub.size > SUB_LIMIT) throw new Error(translate("Arquivo grande demais para ser legenda."));
      const blob = await fetchWhole(sub.id, () => undefined, new AbortController().signal);
      const cues = await loadSubtitle(blob);
      setSubs({ name: sub.name, cues });
      setSubsOn(true);
      setDelay(0);
    } catch (e) {
      if (!auto) setMenu("subs");
      setSubError((e as Error).message);
    }
  }, []);
  useEffect(() => {
    const names = props.siblings.filter((s) => s.kind === "file" && !s.trashedAt && isSubtitle(s.name)).map((s) => s.name);
    let live = true;
    void subtitleCandidates(item.name, names)
      .then((r) => {
        if (!live) return;
        setCandidates(r.candidates);
        const chosen = r.auto === null ? undefined : siblingsById.get(r.candidates[r.auto]?.name);
        if (chosen) void loadFromDrive(chosen, true);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [item.id, item.name, props.siblings, siblingsById, loadFromDrive]);
  const chooseFile = async (file: File) => {
    setSubError(null);
    try {
      if (file.size > SUB_LIMIT) throw new Error(translate("Arquivo grande demais para ser legenda."));
      const cues = await loadSubtitle(file);
      setSubs({ name: file.name, cues });
      setSubsOn(true);
      setDelay(0);
      setMenu(null);
    } catch (e) {
      setSubError((e as Error).message);
    }
  };
  const cue = subs && subsOn ? cueAt(subs.cues, time, delay) : null;

  // ---- waiting for data ----
  useEffect(() => {
    if (!waiting) {
      setWaitText(null);
      return;
    }
    const t = setTimeout(async () => {
      let slow = false;
      if (props.fromStream) {
        const stats = await streamStats(props.src);
        // Blocks asked for and none arrived for a while: Telegram is holding
        // this part back.
        slow = !!stats && stats.waiting > 0 && Date.now() - (stats.lastAt || stats.since) > 7000;
      }
      setWaitText(
        slow
          ? translate("O Telegram está demorando para enviar este trecho. Se outro aparelho ou app da sua conta estiver baixando, pode ser isso. Continua sozinho.")
          : translate("Carregando…"),
      );
    }, 7000);
    return () => clearTimeout(t);
  }, [waiting, props.fromStream, props.src]);

  // ---- controls ----
  const v = () => video.current;
  const togglePlay = () => {
    const el = v();
    if (!el) return;
    if (el.paused) void el.play().catch(() => undefined);
    else el.pause();
  };
  const seek = (t: number) => {
    const el = v();
    if (!el) return;
    el.currentTime = clampSeek(t, el.duration);
    setTime(el.currentTime);
  };
  const seekBy = (d: number) => {
    const el = v();
    if (el) seek(el.currentTime + d);
  };
  // A seek by a button or key: the flash label adds up repeated ones.
  const flashSeek = (d: number) => {
    seekBy(d);
    const now = performance.now();
    setFlash((f) => addFlash(f, d < 0 ? "left" : "right", Math.abs(d), now));
  };
  const setVol = (value: number) => {
    const el = v();
    const vol = Math.max(0, Math.min(1, Math.round(value * 100) / 100));
    setVolume(vol);
    setMuted(vol === 0);
    if (el) {
      el.volume = vol;
      el.muted = vol === 0;
    }
    savePlayerPref("vol", String(vol));
  };
  const toggleMute = () => {
    const el = v();
    if (!el) return;
    if (el.muted || el.volume === 0) {
      if (el.volume === 0) setVol(0.5);
      el.muted = false;
      setMuted(false);
    } else {
      el.muted = true;
      setMuted(true);
    }
  };
  const changeRate = (r: number) => {
    setRate(r);
    const el = v();
    if (el) el.playbackRate = r;
    savePlayerPref("rate", String(r));
  };
  const changeSubSize = (s: SubSize) => {
    setSubSize(s);
    savePlayerPref("subSize", s);
  };
  const toggleFullscreen = () => {
    if (fallbackFs) {
      setFallbackFs(false);
      return;
    }
    if (document.fullscreenElement) {
      void document.exitFullscreen().catch(() => undefined);
      return;
    }
    const el = box.current;
    if (!el) return;
    const request = el.requestFullscreen ? el.requestFullscreen() : Promise.reject(new Error("none"));
    request
      .then(() => {
        const vid = v();
        const orientation = screen.orientation as ScreenOrientation & { lock?: (o: string) => Promise<void> };
        if (touch.current && vid && vid.videoWidth > vid.videoHeight && orientation?.lock) void orientation.lock("landscape").catch(() => undefined);
      })
      .catch(() => setFallbackFs(true));
  };
  useEffect(() => {
    const change = () => setFullscreen(!!document.fullscreenElement);
    document.addEventListener("fullscreenchange", change);
    return () => document.removeEventListener("fullscreenchange", change);
  }, []);
  const showControls = useCallback(() => {
    setControls(true);
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => setControls(false), touch.current ? 3500 : 2600);
  }, []);
  useEffect(() => () => void (hideTimer.current && clearTimeout(hideTimer.current)), []);
  const keepControls = !playing || menu !== null || seeking || waiting;
  const controlsShown = controls || keepControls;

  // ---- keys ----
  const keyHandler = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyHandler.current = (e: KeyboardEvent) => {
    const t = e.target as HTMLElement | null;
    if (t && (t.tagName === "INPUT" && (t as HTMLInputElement).type !== "range" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const el = v();
    if (!el) return;
    const key = e.key;
    let handled = true;
    if (key === " " || key === "k" || key === "K") togglePlay();
    else if (key === "ArrowLeft") flashSeek(-5);
    else if (key === "ArrowRight") flashSeek(5);
    else if (key === "j" || key === "J") flashSeek(-10);
    else if (key === "l" || key === "L") flashSeek(10);
    else if (key === "ArrowUp") setVol(el.volume + 0.1);
    else if (key === "ArrowDown") setVol(el.volume - 0.1);
    else if (key === "f" || key === "F") toggleFullscreen();
    else if (key === "m" || key === "M") toggleMute();
    else if ((key === "c" || key === "C") && subs) setSubsOn((on) => !on);
    else if (key === "Home") seek(0);
    else if (key === "End") seek(el.duration - 1);
    else if (key === ">") changeRate(stepRate(rate, true));
    else if (key === "<") changeRate(stepRate(rate, false));
    else if (key === "Escape" && menu) setMenu(null);
    else if (key === "Escape" && fallbackFs) setFallbackFs(false);
    else if (/^[0-9]$/.test(key) && Number.isFinite(el.duration)) seek((Number(key) / 10) * el.duration);
    else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopImmediatePropagation();
      showControls();
    }
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keyHandler.current(e);
    // Before the viewer's own keys: arrows seek here instead of stepping.
    window.addEventListener("keydown", listener, true);
    return () => window.removeEventListener("keydown", listener, true);
  }, []);

  // ---- pointer on the picture ----
  const clicks = useRef<{ timer: ReturnType<typeof setTimeout> | null; last: number; zone: string }>({ timer: null, last: 0, zone: "" });
  const onPicturePointerUp = (e: React.PointerEvent) => {
    touch.current = e.pointerType === "touch";
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const zone = zoneAt(e.clientX - rect.left, rect.width);
    const now = e.timeStamp;
    const c = clicks.current;
    if (c.timer && now - c.last <= 320 && c.zone === zone) {
      clearTimeout(c.timer);
      c.timer = null;
      if (zone === "centre") {
        if (touch.current) togglePlay();
        else toggleFullscreen();
      } else {
        flashSeek(zone === "left" ? -10 : 10);
      }
      c.last = 0;
      return;
    }
    if (c.timer) clearTimeout(c.timer);
    c.last = now;
    c.zone = zone;
    const isTouch = touch.current;
    c.timer = setTimeout(() => {
      c.timer = null;
      if (menu) setMenu(null);
      else if (isTouch) setControls((on) => !on);
      else togglePlay();
    }, isTouch ? 260 : 220);
  };
  // A repeated seek on the same side within 900 ms adds up; a double click
  // on the side continues the count.
  useEffect(() => {
    if (!flash) return;
    const t = setTimeout(() => setFlash(null), 800);
    return () => clearTimeout(t);
  }, [flash]);
  useEffect(() => () => void (clicks.current.timer && clearTimeout(clicks.current.timer)), []);

  // ---- the next video ----
  useEffect(() => {
    if (countdown === null) return;
    if (countdown <= 0) {
      if (next) props.onOpen(next, true);
      return;
    }
    const t = setTimeout(() => setCountdown((c) => (c === null ? null : c - 1)), 1000);
    return () => clearTimeout(t);
  }, [countdown, next, props]);
  const offer = !!next && !offerCancelled && (showNextOffer(time, duration) || countdown !== null);
  const onEnded = () => {
    setPlaying(false);
    void positions.forget(item.id);
    const el = v();
    if (next && !offerCancelled && el && atEnd(el.currentTime, el.duration)) setCountdown(5);
  };

  useEffect(() => {
    const resize = () => setWin({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener("resize", resize);
    return () => window.removeEventListener("resize", resize);
  }, []);

  const bufferedBar = buffered.map(([a, b], i) =>
    Number.isFinite(duration) && duration > 0 ? (
      <span key={i} className="vp-buffered" style={{ left: `${(a / duration) * 100}%`, width: `${((b - a) / duration) * 100}%` }} />
    ) : null,
  );

  return (
    <div
      ref={box}
      className={"video-player" + (fallbackFs ? " fallback-fs" : "") + (controlsShown ? "" : " hide-controls")}
      onPointerMove={(e) => {
        touch.current = e.pointerType === "touch";
        showControls();
      }}
      onClick={(e) => e.stopPropagation()}
    >
      <video
        ref={video}
        src={props.src}
        poster={props.poster ?? undefined}
        autoPlay
        playsInline
        preload="metadata"
        onLoadedMetadata={() => void onLoadedMetadata()}
        onDurationChange={(e) => setDuration(e.currentTarget.duration)}
        onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
        onProgress={(e) => {
          const b = e.currentTarget.buffered;
          const out: [number, number][] = [];
          for (let i = 0; i < b.length; i++) out.push([b.start(i), b.end(i)]);
          setBuffered(out);
        }}
        onPlay={() => setPlaying(true)}
        onPause={() => {
          setPlaying(false);
          const el = v();
          if (el && el.currentTime > 5 && !el.ended) save();
        }}
        onWaiting={() => setWaiting(true)}
        onPlaying={() => setWaiting(false)}
        onCanPlay={() => setWaiting(false)}
        onSeeked={() => setWaiting(false)}
        onEnded={onEnded}
        onError={(e) => props.onFailure(e.currentTarget.error?.code ?? 0)}
        onPointerUp={onPicturePointerUp}
      />
      {cue && (
        <div className="vp-cue" style={{ fontSize: subtitleFontPx(subSize, win.w, win.h) }}>
          {cue.text}
        </div>
      )}
      {waiting && (
        <div className="vp-wait">
          <div className="spinner" />
          {waitText && <div className="vp-wait-text">{waitText}</div>}
        </div>
      )}
      {flash && <div className={"vp-flash " + flash.side}>{flashText(flash)}</div>}
      {chip !== null && (
        <div className="vp-chip">
          <span>{translate("Continuando de {0}", clock(chip))}</span>
          <button
            className="btn link"
            onClick={() => {
              seek(0);
              setChip(null);
              void positions.forget(item.id);
            }}
          >
            {translate("Ver do início")}
          </button>
        </div>
      )}
      {offer && next && (
        <div className="vp-next" role="dialog">
          <div className="vp-next-head">{countdown !== null ? translate("Próximo em {0}", countdown) : translate("A seguir")}</div>
          <div className="vp-next-name">{next.name}</div>
          <div className="vp-next-actions">
            <button className="btn primary" onClick={() => props.onOpen(next, true)}>
              {translate("Assistir agora")}
            </button>
            <button
              className="btn"
              onClick={() => {
                setOfferCancelled(true);
                setCountdown(null);
              }}
            >
              {translate("Cancelar")}
            </button>
          </div>
        </div>
      )}
      <div className="vp-controls" onPointerDown={() => showControls()}>
        <div
          className="vp-seek"
          onMouseMove={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            const f = Math.max(0, Math.min(1, (e.clientX - r.left) / r.width));
            setHover({ x: e.clientX - r.left, t: f * (Number.isFinite(duration) ? duration : 0) });
          }}
          onMouseLeave={() => setHover(null)}
        >
          {bufferedBar}
          <input
            type="range"
            aria-label={translate("Posição do vídeo")}
            min={0}
            max={Number.isFinite(duration) ? duration : 0}
            step={0.1}
            value={Math.min(time, Number.isFinite(duration) ? duration : 0)}
            onPointerDown={() => setSeeking(true)}
            onPointerUp={() => setSeeking(false)}
            onChange={(e) => seek(Number(e.currentTarget.value))}
          />
          {hover && <span className="vp-hover" style={{ left: hover.x }}>{clock(hover.t)}</span>}
        </div>
        <div className="vp-row">
          <button className="vp-btn" title={translate(playing ? "Pausar (k)" : "Tocar (k)")} aria-label={translate(playing ? "Pausar (k)" : "Tocar (k)")} onClick={togglePlay}>
            <Glyph name={playing ? "pause" : "play"} />
          </button>
          <button className="vp-btn" title={translate("Voltar 10 segundos (j)")} aria-label={translate("Voltar 10 segundos (j)")} onClick={() => flashSeek(-10)}>
            <Glyph name="back" />
          </button>
          <button className="vp-btn" title={translate("Avançar 10 segundos (l)")} aria-label={translate("Avançar 10 segundos (l)")} onClick={() => flashSeek(10)}>
            <Glyph name="forward" />
          </button>
          {next && (
            <button className="vp-btn" title={translate("Próximo vídeo")} aria-label={translate("Próximo vídeo")} onClick={() => props.onOpen(next, true)}>
              <Glyph name="next" />
            </button>
          )}
          <button
            className="vp-btn"
            title={translate(muted ? "Ligar o som (m)" : "Sem som (m)")}
            aria-label={translate(muted ? "Ligar o som (m)" : "Sem som (m)")}
            onClick={toggleMute}
          >
            <Glyph name={muted ? "mute" : "volume"} />
          </button>
          <input className="vp-volume" type="range" aria-label={translate("Volume")} min={0} max={1} step={0.05} value={muted ? 0 : volume} onChange={(e) => setVol(Number(e.currentTarget.value))} />
          <span className="vp-time">
            {clock(time)} / {clock(duration)}
          </span>
          {rate !== 1 && <span className="vp-rate">{rateText(rate)}</span>}
          <span className="vp-fill" />
          {(subs || candidates.length > 0) && (
            <button
              className={"vp-btn" + (subs && subsOn ? " on" : "")}
              title={translate("Legendas (c)")}
              aria-label={translate("Legendas (c)")}
              onClick={() => (subs ? setSubsOn((on) => !on) : setMenu(menu === "subs" ? null : "subs"))}
            >
              CC
            </button>
          )}
          <button className="vp-btn" title={translate("Configurações")} aria-label={translate("Configurações")} onClick={() => setMenu(menu === "settings" ? null : "settings")}>
            <Glyph name="settings" />
          </button>
          {"pictureInPictureEnabled" in document && document.pictureInPictureEnabled && (
            <button
              className="vp-btn"
              title={translate("Janela flutuante")}
              aria-label={translate("Janela flutuante")}
              onClick={() => void v()?.requestPictureInPicture().catch(() => undefined)}
            >
              <Glyph name="pip" />
            </button>
          )}
          <button
            className="vp-btn"
            title={translate(fullscreen || fallbackFs ? "Sair da tela cheia (f)" : "Tela cheia (f)")}
            aria-label={translate(fullscreen || fallbackFs ? "Sair da tela cheia (f)" : "Tela cheia (f)")}
            onClick={toggleFullscreen}
          >
            <Glyph name={fullscreen || fallbackFs ? "unfull" : "full"} />
          </button>
        </div>
      </div>
      {menu === "settings" && (
        <div className="vp-menu" role="menu">
          <div className="vp-menu-row">
            <span>{translate("Velocidade")}</span>
            <select value={rate} onChange={(e) => changeRate(Number(e.currentTarget.value))}>
              {[0.5, 0.75, 1, 1.25, 1.5, 1.75, 2].map((r) => (
                <option key={r} value={r}>
                  {r === 1 ? translate("Normal") : rateText(r)}
                </option>
              ))}
            </select>
          </div>
          <button className="vp-menu-row" onClick={() => setMenu("subs")}>
            <span>{translate("Legenda")}</span>
            <span>{subs && subsOn ? subs.name : translate("Desligada")}</span>
          </button>
          {subs && (
            <>
              <div className="vp-menu-row">
                <span>{translate("Tamanho da legenda")}</span>
                <span>
                  {SUB_SIZES.map(([s, label]) => (
                    <button key={s} className={"chip" + (subSize === s ? " on" : "")} onClick={() => changeSubSize(s)}>
                      {translate(label)}
                    </button>
                  ))}
                </span>
              </div>
              <div className="vp-menu-row">
                <span>{translate("Atraso da legenda")}</span>
                <span>
                  <button className="chip" onClick={() => setDelay((d) => d - 0.5)}>
                    {translate("Adiantar a legenda")}
                  </button>
                  <span className="vp-delay">{delayText(delay)}</span>
                  <button className="chip" onClick={() => setDelay((d) => d + 0.5)}>
                    {translate("Atrasar a legenda")}
                  </button>
                </span>
              </div>
            </>
          )}
        </div>
      )}
      {menu === "subs" && (
        <div className="vp-menu" role="menu">
          <button className={"vp-menu-row" + (!subsOn ? " on" : "")} onClick={() => (setSubsOn(false), setMenu(null))}>
            {translate("Desligada")}
          </button>
          {candidates.map((c) => (
            <button
              key={c.name}
              className={"vp-menu-row" + (subs?.name === c.name && subsOn ? " on" : "")}
              onClick={() => {
                const sub = siblingsById.get(c.name);
                if (sub) void loadFromDrive(sub, false);
              }}
            >
              {c.name}
            </button>
          ))}
          {subs && !candidates.some((c) => c.name === subs.name) && (
            <button className={"vp-menu-row" + (subsOn ? " on" : "")} onClick={() => setSubsOn(true)}>
              {subs.name}
            </button>
          )}
          <button className="vp-menu-row" onClick={() => fileInput.current?.click()}>
            {translate("Escolher do aparelho…")}
          </button>
          {candidates.length === 0 && <div className="vp-menu-tip">{translate("Dica: coloque o arquivo .srt na mesma pasta do vídeo, com o mesmo nome, e ele abre sozinho.")}</div>}
          {subError && <div className="vp-menu-error">{subError}</div>}
          <input
            ref={fileInput}
            type="file"
            hidden
            accept=".srt,.vtt,text/vtt,application/x-subrip"
            onChange={(e) => {
              const f = e.currentTarget.files?.[0];
              e.currentTarget.value = "";
              if (f) void chooseFile(f);
            }}
          />
        </div>
      )}
    </div>
  );
}
