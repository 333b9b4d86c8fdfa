// The mini player at the bottom of the app while a queue exists, and the
// full player it opens: controls, seek, volume and the queue panel. Media
// keys reach the player through the Media Session (player.ts).
import { useEffect, useState } from "react";
import { translate } from "../i18n/i18n";
import { songLength } from "./client";
import { Glyph } from "./glyphs";
import { Cover, usePlayer } from "./MusicApp";
import { keyContext, playerKey } from "./keys";
import { player, type PlayerState } from "./player";

function subtitle(s: PlayerState): string {
  if (s.error) return s.error;
  if (s.loading !== null) return translate("Carregando… {0}%", Math.round(s.loading * 100));
  return s.info?.artist || s.folderName;
}

const REPEAT_TITLE = { off: "Não repetir", all: "Repetir todas", one: "Repetir esta" } as const;

function Controls(props: { s: PlayerState; full?: boolean }) {
  const { s } = props;
  return (
    <div className="player-controls">
      {props.full && (
        <button className={"icon-btn" + (s.shuffle ? " on" : "")} aria-pressed={s.shuffle} aria-label={translate("Aleatório")} title={translate("Aleatório")} onClick={() => player.toggleShuffle()}>
          <Glyph name="shuffle" />
        </button>
      )}
      {props.full && (
        <button className="icon-btn" aria-label={translate("Anterior")} title={translate("Anterior")} onClick={() => player.prev()}>
          <Glyph name="prev" />
        </button>
      )}
      <button className="icon-btn play" aria-label={translate(s.playing ? "Pausar" : "Tocar")} title={translate(s.playing ? "Pausar" : "Tocar")} onClick={() => player.toggle()}>
        <Glyph name={s.playing ? "pause" : "play"} size={props.full ? 32 : 22} />
      </button>
      <button className="icon-btn" aria-label={translate("Próxima")} title={translate("Próxima")} onClick={() => player.next()}>
        <Glyph name="next" />
      </button>
      {props.full && (
        <button className={"icon-btn" + (s.repeat !== "off" ? " on" : "")} aria-label={translate("Repetir")} title={translate(REPEAT_TITLE[s.repeat])} onClick={() => player.cycleRepeat()}>
          <Glyph name="repeat" />
          {s.repeat === "one" && <span className="player-one">1</span>}
        </button>
      )}
    </div>
  );
}

export function PlayerBar() {
  const s = usePlayer();
  const [full, setFull] = useState(false);
  useEffect(() => {
    if (!full) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setFull(false);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [full]);
  // The queue of the last run, shown paused where it was.
  useEffect(() => void player.restore(), []);
  const active = s.index >= 0;
  useEffect(() => {
    if (!active) return;
    const key = (e: KeyboardEvent) => {
      const action = playerKey(keyContext(e));
      if (!action) return;
      e.preventDefault();
      if (action === "toggle") player.toggle();
      else if (action === "next") player.next();
      else if (action === "prev") player.prev();
      else player.stop();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [active]);
  if (s.index < 0) return null;
  const id = s.queue[s.index];
  const title = s.info?.title || id;
  const progress = s.loading !== null ? s.loading : s.duration > 0 ? s.time / s.duration : 0;
  return (
    <>
      <div className="mini-player" role="region" aria-label={translate("Player")}>
        <div className="mini-progress" style={{ width: `${Math.min(100, progress * 100)}%` }} />
        <button className="mini-open" onClick={() => setFull(true)} aria-label={translate("Abrir player")}>
          <Cover id={id} label={s.info?.album || title} className="small" />
          <span className="mini-text">
            <span className="title">{title}</span>
            <span className={s.error ? "error-line" : "muted"}>{subtitle(s)}</span>
          </span>
        </button>
        <Controls s={s} />
        <button className="icon-btn" aria-label={translate("Fechar player")} title={translate("Fechar player")} onClick={() => player.stop()}>
          <Glyph name="close" />
        </button>
      </div>
      {full && <FullPlayer s={s} close={() => setFull(false)} />}
    </>
  );
}

function FullPlayer(props: { s: PlayerState; close: () => void }) {
  const { s } = props;
  const [queueOpen, setQueueOpen] = useState(false);
  const id = s.queue[s.index];
  const duration = s.duration || 0;
  return (
    <div className="full-player" role="dialog" aria-modal="true" aria-label={translate("Tocando de")}>
      <div className="full-head">
        <button className="icon-btn" aria-label={translate("Fechar")} title={translate("Fechar")} onClick={props.close}>
          <Glyph name="close" />
        </button>
        <div className="full-from">
          <span className="muted">{translate("Tocando de")}</span> <strong>{s.folderName}</strong>
        </div>
        <button className="btn small" onClick={() => { player.stop(); props.close(); }}>{translate("Parar e fechar")}</button>
      </div>
      <div className="full-body">
        <Cover id={id} label={s.info?.album || id} className="huge" />
        <h2 className="full-title">{s.info?.title || id}</h2>
        <p className="muted">{[s.info?.artist, s.info?.album || s.folderName].filter(Boolean).join(" · ")}</p>
        {s.error && <p className="error-line">{s.error}</p>}
        <input className="full-seek" type="range" min={0} max={duration || 0} step={1} value={Math.min(s.time, duration)}
          aria-label={translate("Posição")} aria-valuetext={`${songLength(s.time)} ${translate("de")} ${songLength(duration)}`}
          onChange={(e) => player.seek(Number(e.target.value))} />
        <div className="full-times muted">
          <span>{songLength(s.time)}</span>
          <span>{s.loading !== null ? `${Math.round(s.loading * 100)}%` : songLength(duration)}</span>
        </div>
        <Controls s={s} full />
        <div className="full-extra">
          <input type="range" min={0} max={1} step={0.05} value={s.volume} aria-label={translate("Volume")} onChange={(e) => player.setVolume(Number(e.target.value))} />
          <button className={"btn small" + (queueOpen ? " primary" : "")} onClick={() => setQueueOpen(!queueOpen)}>
            <Glyph name="queue" size={16} /> {translate("Fila")}
          </button>
        </div>
        {queueOpen && <QueuePanel s={s} />}
      </div>
    </div>
  );
}

function QueuePanel(props: { s: PlayerState }) {
  const { s } = props;
  const info = (id: string) => player.songInfo(id);
  return (
    <div className="queue-panel">
      <h3>{translate("Na fila ·")} {s.queue.length} {translate(s.queue.length === 1 ? "música" : "músicas")}</h3>
      <ol>
        {s.queue.map((id, i) => {
          const song = info(id);
          const current = i === s.index;
          return (
            <li key={`${id}-${i}`} className={current ? "current" : ""}>
              <button className="queue-play" onClick={() => player.playAt(i)}>
                <span className="music-song-n">{current ? <span className="music-eq" aria-hidden="true" /> : i + 1}</span>
                <span className="title">{song?.title ?? id}</span> <span className="muted">{song?.artist ?? ""}</span>
              </button>
              {!current && (
                <>
                  <button className="icon-btn" disabled={i === 0} aria-label={translate("Subir na fila")} title={translate("Subir na fila")} onClick={() => player.move(i, i - 1)}>▲</button>
                  <button className="icon-btn" disabled={i === s.queue.length - 1} aria-label={translate("Descer na fila")} title={translate("Descer na fila")} onClick={() => player.move(i, i + 1)}>▼</button>
                  <button className="icon-btn" aria-label={translate("Tirar da fila")} title={translate("Tirar da fila")} onClick={() => player.removeAt(i)}>
                    <Glyph name="close" size={16} />
                  </button>
                </>
              )}
            </li>
          );
        })}
      </ol>
    </div>
  );
}
