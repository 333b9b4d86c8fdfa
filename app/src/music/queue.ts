// The play queue: the songs, the current position and the play order (a
// permutation of queue positions: queue order, or with shuffle the start
// position first and the others in a uniformly random order). Pure: the
// player (player.ts) owns one and plays what it says.
export type Repeat = "off" | "all" | "one";

export class PlayQueue {
  items: string[] = [];
  order: number[] = [];
  index = -1; // queue position of the current song
  shuffle = false;
  repeat: Repeat = "off";

  constructor(private random: () => number = Math.random) {}

  // The queue becomes `items`, starting at `start` (a queue position).
  set(items: string[], start: number): void {
    this.items = [...items];
    this.index = items.length ? Math.min(Math.max(start, 0), items.length - 1) : -1;
    this.rebuild();
  }

  // The order from the current position: it comes first when shuffling.
  rebuild(): void {
    const n = this.items.length;
    if (!this.shuffle || this.index < 0) {
      this.order = [...Array(n).keys()];
      return;
    }
    const rest = [...Array(n).keys()].filter((p) => p !== this.index);
    for (let i = rest.length - 1; i > 0; i--) {
      const j = Math.floor(this.random() * (i + 1));
      [rest[i], rest[j]] = [rest[j], rest[i]];
    }
    this.order = [this.index, ...rest];
  }

  private at(): number {
    return this.order.indexOf(this.index);
  }

  // Where playback goes when a song ends: null stops.
  nextAuto(): number | null {
    if (!this.items.length || this.index < 0) return null;
    if (this.repeat === "one") return this.index;
    const k = this.at() + 1;
    if (k < this.order.length) return this.order[k];
    return this.repeat === "all" ? this.order[0] : null;
  }

  // "Próxima": repeat-one is ignored and the end wraps to the start.
  nextUser(): number | null {
    if (!this.items.length || this.index < 0) return null;
    const k = this.at() + 1;
    return this.order[k < this.order.length ? k : 0];
  }

  // "Anterior" after `elapsed` seconds: "restart" the song, or a position.
  prev(elapsed: number): "restart" | number | null {
    if (!this.items.length || this.index < 0) return null;
    if (elapsed > 3) return "restart";
    const k = this.at() - 1;
    if (k >= 0) return this.order[k];
    return this.repeat === "all" ? this.order[this.order.length - 1] : this.index;
  }

  cycleRepeat(): Repeat {
    this.repeat = this.repeat === "off" ? "all" : this.repeat === "all" ? "one" : "off";
    return this.repeat;
  }

  toggleShuffle(): void {
    this.shuffle = !this.shuffle;
    this.rebuild();
  }

  // Inserts songs right after the current one ("Tocar a seguir") or at the
  // end; in the order they follow the current song, or go last.
  enqueue(ids: string[], next: boolean): void {
    if (!ids.length) return;
    const at = next ? this.index + 1 : this.items.length;
    this.items.splice(at, 0, ...ids);
    const added = ids.map((_, i) => at + i);
    const shifted = this.order.map((p) => (p >= at ? p + ids.length : p));
    if (this.index >= at) this.index += ids.length;
    if (next) {
      const k = shifted.indexOf(this.index) + 1;
      shifted.splice(k, 0, ...added);
    } else {
      shifted.push(...added);
    }
    this.order = shifted;
  }

  // Takes a song out of the queue; never the current one.
  removeAt(pos: number): boolean {
    if (pos < 0 || pos >= this.items.length || pos === this.index) return false;
    this.items.splice(pos, 1);
    this.order = this.order.filter((p) => p !== pos).map((p) => (p > pos ? p - 1 : p));
    if (this.index > pos) this.index--;
    return true;
  }

  // Moves a queue entry; the order and the current index follow it.
  move(from: number, to: number): boolean {
    const n = this.items.length;
    if (from < 0 || from >= n || to < 0 || to >= n || from === to) return false;
    const [id] = this.items.splice(from, 1);
    this.items.splice(to, 0, id);
    const remap = (p: number) => {
      if (p === from) return to;
      if (from < to && p > from && p <= to) return p - 1;
      if (from > to && p >= to && p < from) return p + 1;
      return p;
    };
    this.order = this.order.map(remap);
    this.index = remap(this.index);
    return true;
  }
}
