import { describe, expect, it } from "vitest";
import type { Album } from "./client";
import { HOME_ROW, playedAlbums } from "./home";

const album = (key: string, tracks: string[]): Album => ({ key, title: key, artist: "", year: 0, tracks, duration: 0 });

describe("home album rows", () => {
  it("orders albums by their latest play and by their total plays", () => {
    const albums = [album("a", ["a1", "a2"]), album("b", ["b1"]), album("c", ["c1"]), album("never", ["n1"])];
    const plays: Record<string, [number, number]> = {
      a1: [1, 100], a2: [1, 300], // two plays over two songs, latest at 300
      b1: [5, 200],
      c1: [1, 400], // one play: recent, never "most played"
      gone: [9, 999], // a song no longer in the library
    };
    const rows = playedAlbums(albums, plays);
    expect(rows.recent.map((a) => a.key)).toEqual(["c", "a", "b"]);
    expect(rows.most.map((a) => a.key)).toEqual(["b", "a"]);
  });

  it("keeps each row to twelve albums", () => {
    const albums = Array.from({ length: 20 }, (_, i) => album(`x${i}`, [`s${i}`]));
    const plays = Object.fromEntries(albums.map((_, i) => [`s${i}`, [2, i] as [number, number]]));
    const rows = playedAlbums(albums, plays);
    expect(rows.recent.length).toBe(HOME_ROW);
    expect(rows.recent[0].key).toBe("x19");
    expect(rows.most.length).toBe(HOME_ROW);
  });
});
