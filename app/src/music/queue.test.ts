import { describe, expect, it } from "vitest";
import { PlayQueue } from "./queue";

// A fixed "random" sequence: Fisher–Yates then gives a known order.
function seeded(values: number[]) {
  let i = 0;
  return () => values[i++ % values.length];
}

const ids = (n: number) => [...Array(n).keys()].map((i) => `s${i}`);

describe("play queue", () => {
  it("walks the order with the repeat modes", () => {
    const cases: { repeat: "off" | "all" | "one"; auto: number | null; user: number | null }[] = [
      { repeat: "off", auto: null, user: 0 },
      { repeat: "all", auto: 0, user: 0 },
      { repeat: "one", auto: 3, user: 0 },
    ];
    for (const c of cases) {
      const q = new PlayQueue();
      q.set(ids(4), 3);
      q.repeat = c.repeat;
      expect(q.nextAuto(), c.repeat).toBe(c.auto);
      expect(q.nextUser(), c.repeat).toBe(c.user);
    }
    const q = new PlayQueue();
    q.set(ids(4), 1);
    q.repeat = "one";
    expect(q.nextAuto()).toBe(1); // the song replays at its end…
    expect(q.nextUser()).toBe(2); // …but "Próxima" advances
    expect(new PlayQueue().nextAuto()).toBeNull();
  });

  it("shuffles with the start first and every song once", () => {
    const q = new PlayQueue(seeded([0.1, 0.9, 0.5, 0.3]));
    q.shuffle = true;
    q.set(ids(6), 2);
    expect(q.order[0]).toBe(2);
    expect([...q.order].sort()).toEqual([0, 1, 2, 3, 4, 5]);
    // With repeat all, "Próxima" on the last of the order goes to its first.
    q.repeat = "all";
    q.index = q.order[5];
    expect(q.nextUser()).toBe(q.order[0]);
    expect(q.nextAuto()).toBe(q.order[0]);
    // "Anterior" after more than 3 s restarts the song.
    expect(q.prev(3.5)).toBe("restart");
    expect(q.prev(1)).toBe(q.order[4]);
  });

  it("goes back at the start of the order by the repeat mode", () => {
    const q = new PlayQueue();
    q.set(ids(3), 0);
    expect(q.prev(0)).toBe(0); // reloads the current one
    q.repeat = "all";
    expect(q.prev(0)).toBe(2);
  });

  it("plays songs inserted next right after the current one, in their order, also shuffled", () => {
    const q = new PlayQueue(seeded([0.7, 0.2, 0.4]));
    q.shuffle = true;
    q.set(ids(5), 1);
    q.enqueue(["a", "b"], true);
    expect(q.items[q.index]).toBe("s1");
    const first = q.nextUser()!;
    expect(q.items[first]).toBe("a");
    q.index = first;
    expect(q.items[q.nextUser()!]).toBe("b");
    // At the end: last in the order.
    q.enqueue(["z"], false);
    expect(q.items[q.order[q.order.length - 1]]).toBe("z");
    expect([...q.order].sort((x, y) => x - y)).toEqual([...Array(8).keys()]);
  });

  it("removes and moves entries keeping the current song", () => {
    const q = new PlayQueue();
    q.set(ids(5), 2);
    expect(q.removeAt(2)).toBe(false); // never the current one
    expect(q.removeAt(1)).toBe(true);
    expect(q.index).toBe(1);
    expect(q.items[q.index]).toBe("s2");
    expect(q.order).toEqual([0, 1, 2, 3]);

    expect(q.move(1, 3)).toBe(true);
    expect(q.items).toEqual(["s0", "s3", "s4", "s2"]);
    expect(q.items[q.index]).toBe("s2");
    expect(q.move(0, 2)).toBe(true);
    expect(q.items).toEqual(["s3", "s4", "s0", "s2"]);
    expect(q.items[q.index]).toBe("s2");
    expect(q.move(0, 9)).toBe(false);
    // The order still names every position once and keeps the songs' sequence.
    expect([...q.order].sort()).toEqual([0, 1, 2, 3]);
    expect(q.order.map((p) => q.items[p])).toEqual(["s0", "s2", "s3", "s4"]);
  });
});
