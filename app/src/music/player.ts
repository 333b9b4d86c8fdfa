// The one audio player of the app: the queue (queue.ts), an audio element
// playing songs through the core's stream endpoint (which serves the
// device's held copy first and reads Telegram otherwise), the system's media
// controls (Media Session), the play count and the prefetch of the next
// song into the file cache.
//
// Subscribers hear every change; playback-time updates at most every 250 ms.
import { call } from "../bridge/client";
import { translate } from "../i18n/i18n";
import { streamUrl } from "../viewer/client";
import { coverUrl, music } from "./client";
import { PlayQueue, type Repeat } from "./queue";
import { parseQueue, readSavedQueue, serializeQueue, writeSavedQueue } from "./resume";

export interface NowPlaying {
  title: string;
  artist: string;
  album: string;
  cover: string | null;
}

export interface PlayerState {
  queue: string[];
  index: number;
  playing: boolean;
  loading: number | null;
  time: number;
  duration: number;
  shuffle: boolean;
  repeat: Repeat;
  info: NowPlaying | null;
  error: string;
  folderName: string;
  volume: number;
}

// What the player knows of a song without reading it.
export type SongInfo = (id: string) => { title: string; artist: string; album: string; duration: number } | null;

type Listener = (state: PlayerState) => void;

const TICK_MS = 250;
// The kept queue is written at most this often while playing.
const SAVE_MS = 5000;

class Player {
  private q = new PlayQueue();
  private audio: HTMLAudioElement | null = null;
  private listeners = new Set<Listener>();
  private state: PlayerState = {
    queue: [], index: -1, playing: false, loading: null, time: 0, duration: 0,
    shuffle: false, repeat: "off", info: null, error: "", folderName: "", volume: 1,
  };
  private loadSeq = 0;
  private counted = false;
  private lastTick = 0;
  private info: SongInfo = () => null;
  // A queue restored after a restart, not loaded yet: playing starts it at
  // `resumeAt` seconds.
  private idle = false;
  private resumeAt = 0;
  private restored = false;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;

  setSongInfo(info: SongInfo): void {
    this.info = info;
  }

  songInfo(id: string) {
    return this.info(id);
  }

  get(): PlayerState {
    return this.state;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<PlayerState>): void {
    this.state = {
      ...this.state,
      ...patch,
      queue: this.q.items,
      index: this.q.index,
      shuffle: this.q.shuffle,
      repeat: this.q.repeat,
    };
    for (const l of this.listeners) l(this.state);
    this.scheduleSave();
  }

  // The queue kept for the next start of the app (resume.ts). Only a live
  // queue is written: an empty one is cleared by stop() alone, so nothing
  // said before the restore ends can wipe the kept queue.
  private scheduleSave(): void {
    if (this.saveTimer || this.idle || this.q.index < 0) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.saveNow();
    }, SAVE_MS);
  }

  private saveNow(): void {
    if (this.idle || this.q.index < 0) return;
    const time = this.audio ? this.audio.currentTime : this.state.time;
    void writeSavedQueue(serializeQueue({ items: this.q.items, index: this.q.index, name: this.state.folderName, time }));
  }

  // Shows the queue kept from the last run, paused where it was; once per
  // app start and only while nothing plays.
  async restore(): Promise<void> {
    if (this.restored) return;
    this.restored = true;
    const [raw, lib] = await Promise.all([readSavedQueue(), music.library().catch(() => null)]);
    if (!lib || this.q.index >= 0) return;
    const songs = new Map(lib.songs.map((s) => [s.id, s]));
    const saved = parseQueue(raw, (id) => songs.has(id));
    if (!saved) return;
    this.q.set(saved.items, saved.index);
    const song = songs.get(saved.items[saved.index])!;
    // Until the music pages hand over theirs.
    if (!this.info(song.id)) this.info = (id) => songs.get(id) ?? null;
    this.idle = true;
    this.resumeAt = saved.time;
    const info: NowPlaying = { title: song.title, artist: song.artist, album: song.album, cover: null };
    this.set({ folderName: saved.name, info, time: saved.time, duration: song.duration, playing: false, loading: null });
    this.metadata();
    void coverUrl(song.id).then((cover) => {
      if (!this.idle || !cover) return;
      this.set({ info: { ...info, cover } });
      this.metadata();
    });
  }

  private element(): HTMLAudioElement {
    if (this.audio) return this.audio;
    const a = new Audio();
    a.preload = "auto";
    a.addEventListener("timeupdate", () => {
      const now = Date.now();
      this.countPlay(a.currentTime, a.duration);
      if (now - this.lastTick < TICK_MS) return;
      this.lastTick = now;
      this.set({ time: a.currentTime, duration: Number.isFinite(a.duration) ? a.duration : this.state.duration });
      this.positionState();
    });
    a.addEventListener("durationchange", () => {
      if (Number.isFinite(a.duration)) this.set({ duration: a.duration });
    });
    a.addEventListener("play", () => {
      this.set({ playing: true });
      this.sessionState();
    });
    a.addEventListener("pause", () => {
      this.set({ playing: false });
      this.sessionState();
      // Where it was left, at once: the app may be closed next.
      this.saveNow();
    });
    a.addEventListener("ended", () => this.ended());
    a.addEventListener("error", () => {
      if (!a.getAttribute("src")) return;
      this.set({ error: translate("Não foi possível tocar este arquivo."), loading: null, playing: false });
    });
    document.body.appendChild(a);
    a.className = "music-audio";
    this.audio = a;
    return a;
  }

  private countPlay(time: number, duration: number): void {
    if (this.counted || this.q.index < 0) return;
    const d = Number.isFinite(duration) ? duration : 0;
    if (time >= 30 || (d > 0 && time >= d / 2 && time >= 5)) {
      this.counted = true;
      void music.play(this.q.items[this.q.index]);
    }
  }

  // The queue becomes `ids` under `name`, starting at `start`.
  playList(ids: string[], start: string | number, name: string): void {
    const at = typeof start === "number" ? start : Math.max(0, ids.indexOf(start));
    this.q.set(ids, at);
    this.set({ folderName: name });
    void this.load(this.q.index);
  }

  playShuffled(ids: string[], name: string, shuffle: boolean): void {
    this.q.shuffle = shuffle;
    const start = shuffle ? Math.floor(Math.random() * ids.length) : 0;
    this.playList(ids, start, name);
  }

  enqueue(ids: string[], next: boolean): void {
    if (this.q.index < 0) {
      this.playList(ids, 0, translate("Fila"));
      return;
    }
    this.q.enqueue(ids, next);
    this.set({});
    this.prefetch();
  }

  removeAt(pos: number): void {
    if (this.q.removeAt(pos)) this.set({});
  }

  move(from: number, to: number): void {
    if (this.q.move(from, to)) this.set({});
  }

  playAt(pos: number): void {
    if (pos >= 0 && pos < this.q.items.length) void this.load(pos);
  }

  toggle(): void {
    if (this.state.loading !== null || this.q.index < 0) return;
    if (this.idle) {
      void this.load(this.q.index, this.resumeAt);
      return;
    }
    const a = this.element();
    if (a.paused) void a.play().catch(() => undefined);
    else a.pause();
  }

  next(): void {
    const n = this.q.nextUser();
    if (n !== null) void this.load(n);
  }

  prev(): void {
    const p = this.q.prev(this.audio?.currentTime ?? 0);
    if (p === "restart") this.seek(0);
    else if (p !== null) void this.load(p);
  }

  seek(seconds: number): void {
    if (this.idle) {
      this.resumeAt = Math.max(0, seconds);
      this.set({ time: this.resumeAt });
      return;
    }
    const a = this.audio;
    if (!a) return;
    a.currentTime = Math.max(0, seconds);
    this.set({ time: a.currentTime });
    this.positionState();
  }

  toggleShuffle(): void {
    this.q.toggleShuffle();
    this.set({});
    this.prefetch();
  }

  cycleRepeat(): void {
    this.q.cycleRepeat();
    this.set({});
  }

  setVolume(v: number): void {
    const volume = Math.min(1, Math.max(0, v));
    this.element().volume = volume;
    this.set({ volume });
  }

  stop(): void {
    this.loadSeq++;
    this.idle = false;
    const a = this.audio;
    if (a) {
      a.pause();
      a.removeAttribute("src");
      a.load();
    }
    const { shuffle, repeat } = this.q;
    this.q = new PlayQueue();
    this.q.shuffle = shuffle;
    this.q.repeat = repeat;
    this.set({ playing: false, loading: null, time: 0, duration: 0, info: null, error: "", folderName: "" });
    if ("mediaSession" in navigator) {
      navigator.mediaSession.metadata = null;
      navigator.mediaSession.playbackState = "none";
    }
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    void writeSavedQueue(null);
  }

  current(): string | null {
    return this.q.index >= 0 ? this.q.items[this.q.index] : null;
  }

  private ended(): void {
    const n = this.q.nextAuto();
    if (n === null) {
      this.seek(0);
      this.set({ playing: false });
    } else if (n === this.q.index) {
      this.seek(0);
      void this.audio?.play().catch(() => undefined);
    } else {
      void this.load(n);
    }
  }

  private async load(pos: number, startAt = 0): Promise<void> {
    const seq = ++this.loadSeq;
    this.idle = false;
    const a = this.element();
    a.pause();
    this.counted = false;
    this.q.index = pos;
    const id = this.q.items[pos];
    const known = this.info(id);
    const info: NowPlaying = { title: known?.title ?? "", artist: known?.artist ?? "", album: known?.album ?? "", cover: null };
    this.set({ loading: 0, time: startAt, duration: known?.duration ?? 0, error: "", info });
    this.metadata();
    void coverUrl(id).then((cover) => {
      if (seq !== this.loadSeq || !cover) return;
      this.set({ info: { ...info, cover } });
      this.metadata();
    });
    const url = await streamUrl(id);
    if (seq !== this.loadSeq) return;
    if (!url) {
      this.set({ loading: null, error: translate("Falha ao carregar:") + " " + translate("Sem conexão com o Telegram") });
      return;
    }
    a.src = url;
    if (startAt > 0) a.currentTime = startAt;
    try {
      await a.play();
    } catch (e) {
      if (seq !== this.loadSeq) return;
      const message = e instanceof Error ? e.message : String(e);
      if (!(e instanceof DOMException && e.name === "AbortError")) this.set({ error: translate("Falha ao carregar:") + " " + message });
    }
    if (seq !== this.loadSeq) return;
    this.set({ loading: null });
    this.prefetch();
  }

  // The next song in play order into the file cache; failures ignored.
  private prefetch(): void {
    if (this.q.repeat === "one") return;
    const n = this.q.nextAuto();
    if (n === null || n === this.q.index) return;
    void call("viewer_prefetch", { id: this.q.items[n] }).catch(() => undefined);
  }

  private metadata(): void {
    if (!("mediaSession" in navigator)) return;
    const info = this.state.info;
    const session = navigator.mediaSession;
    if (typeof MediaMetadata !== "undefined") {
      session.metadata = new MediaMetadata({
        title: info?.title ?? "",
        artist: info?.artist ?? "",
        album: info?.album || this.state.folderName,
        artwork: info?.cover ? [{ src: info.cover, sizes: "512x512", type: "image/jpeg" }] : [{ src: "/favicon.svg", sizes: "any", type: "image/svg+xml" }],
      });
    }
    const set = (action: MediaSessionAction, handler: MediaSessionActionHandler | null) => {
      try {
        session.setActionHandler(action, handler);
      } catch {
        // An action this browser does not know.
      }
    };
    set("play", () => this.toggle());
    set("pause", () => this.toggle());
    set("nexttrack", () => this.next());
    set("previoustrack", () => this.prev());
    set("seekto", (d) => {
      if (typeof d.seekTime === "number") this.seek(d.seekTime);
    });
    this.sessionState();
  }

  private sessionState(): void {
    if (!("mediaSession" in navigator)) return;
    navigator.mediaSession.playbackState = this.state.playing ? "playing" : this.q.index >= 0 ? "paused" : "none";
    this.positionState();
  }

  private positionState(): void {
    if (!("mediaSession" in navigator) || !navigator.mediaSession.setPositionState) return;
    const d = this.state.duration;
    if (!(d > 0)) return;
    try {
      navigator.mediaSession.setPositionState({ duration: d, position: Math.min(this.state.time, d), playbackRate: 1 });
    } catch {
      // A position the browser refuses (while the duration changes).
    }
  }
}

export const player = new Player();
