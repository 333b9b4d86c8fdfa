// The album rows of the music home drawn from the play history of every
// device: the albums played most recently, and the most played ones.
import type { Album } from "./client";

export const HOME_ROW = 12;

export interface PlayedAlbums {
  recent: Album[]; // by their latest play, newest first
  most: Album[]; // more than one play in total, most played first
}

export function playedAlbums(albums: Album[], plays: Record<string, [number, number]>): PlayedAlbums {
  const stats = albums.map((a) => {
    let count = 0;
    let last = 0;
    for (const id of a.tracks) {
      const p = plays[id];
      if (!p) continue;
      count += p[0];
      last = Math.max(last, p[1]);
    }
    return { a, count, last };
  });
  const recent = stats
    .filter((s) => s.count > 0)
    .sort((x, y) => y.last - x.last)
    .slice(0, HOME_ROW)
    .map((s) => s.a);
  const most = stats
    .filter((s) => s.count > 1)
    .sort((x, y) => y.count - x.count || y.last - x.last)
    .slice(0, HOME_ROW)
    .map((s) => s.a);
  return { recent, most };
}
