import { describe, expect, it } from "vitest";
import type { Song } from "./client";
import { offersMp3Write, parseNumber, planEdit, prefill, type Field } from "./editor";

function song(id: string, over: Partial<Song> = {}): Song {
  return {
    id,
    name: `${id}.mp3`,
    mime: "audio/mpeg",
    title: "Vento Sul",
    artist: "Banda Aurora",
    album: "Mar",
    albumArtist: "",
    track: 3,
    year: 0,
    duration: 200,
    genre: "",
    disc: 0,
    albumKey: "mar|banda aurora",
    artistKey: "banda aurora",
    known: true,
    ...over,
  };
}

describe("song editor", () => {
  it("shows unknown labels and zeros as empty fields", () => {
    expect(prefill(song("a", { artist: "Artista desconhecido", album: "Sem álbum" }))).toEqual({
      ti: "Vento Sul", ar: "", al: "", aa: "", g: "", tr: "3", d: "", y: "",
    });
  });

  it("parses numbers as non-negative integers, anything else 0", () => {
    const cases: [string, number][] = [["7", 7], [" 12 ", 12], ["", 0], ["-1", 0], ["3/12", 0], ["2.5", 0], ["abc", 0]];
    for (const [text, n] of cases) expect(parseNumber(text), text).toBe(n);
  });

  it("sends the changed fields to the song and the folder-wide ones to every song of the folder", () => {
    const a = song("a");
    const folder = [a, song("b"), song("c", { name: "c.flac", mime: "audio/flac" })];
    const initial = prefill(a);
    const unchanged = planEdit(a, folder, initial, { ...initial, ti: " Vento Sul " }, new Set());
    expect(unchanged.edits).toEqual([]);

    const typed = { ...initial, ti: "Vento Norte", al: "", y: "2020" };
    const plan = planEdit(a, folder, initial, typed, new Set<Field>(["y", "ti"]));
    expect(plan.edits).toEqual([
      { ids: ["a", "b", "c"], fields: { y: 2020 } },
      { ids: ["a"], fields: { ti: "Vento Norte", al: "" } },
    ]);
    expect(plan.songs).toBe(3);
    // A box set on an unchanged value still counts.
    expect(planEdit(a, folder, initial, initial, new Set<Field>(["ar"])).edits).toEqual([
      { ids: ["a", "b", "c"], fields: { ar: "Banda Aurora" } },
    ]);
    // Alone in its folder the box means nothing.
    expect(planEdit(a, [a], initial, initial, new Set<Field>(["ar"])).edits).toEqual([]);
  });

  it("offers writing into the file for MP3s only", () => {
    const flac = song("f", { name: "f.flac", mime: "audio/flac" });
    expect(offersMp3Write(song("a"), [song("a")], new Set())).toBe(true);
    expect(offersMp3Write(song("a", { name: "A.MP3", mime: "" }), [], new Set())).toBe(true);
    expect(offersMp3Write(flac, [flac], new Set())).toBe(false);
    expect(offersMp3Write(flac, [flac, song("b")], new Set())).toBe(false);
    expect(offersMp3Write(flac, [flac, song("b")], new Set<Field>(["ar"]))).toBe(true);
  });
});
