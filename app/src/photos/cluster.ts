// Map markers: photos close together on screen share one marker. Points in
// the visible bounds (enlarged by 30 % on every side) are bucketed by their
// pixel position at the current zoom (76 px cells, 56 in compact mode); a
// bucket joins an earlier cluster whose centre is less than 64 × 68 px away
// (52 × 56 compact), else starts one. Linear in the visible points.
export interface Pixel {
  x: number;
  y: number;
}

export interface ClusterInput<T> {
  point: T;
  px: Pixel;
}

export interface Cluster<T> {
  points: T[];
  centre: Pixel; // count-weighted mean of the projected points
}

export function clusterPoints<T>(inputs: ClusterInput<T>[], compact: boolean): Cluster<T>[] {
  const cell = compact ? 56 : 76;
  const near = compact ? { x: 52, y: 56 } : { x: 64, y: 68 };
  const buckets = new Map<string, ClusterInput<T>[]>();
  for (const input of inputs) {
    const key = `${Math.floor(input.px.x / cell)}:${Math.floor(input.px.y / cell)}`;
    const bucket = buckets.get(key);
    if (bucket) bucket.push(input);
    else buckets.set(key, [input]);
  }
  const clusters: Cluster<T>[] = [];
  for (const bucket of buckets.values()) {
    const mean = {
      x: bucket.reduce((s, b) => s + b.px.x, 0) / bucket.length,
      y: bucket.reduce((s, b) => s + b.px.y, 0) / bucket.length,
    };
    const into = clusters.find((c) => Math.abs(c.centre.x - mean.x) < near.x && Math.abs(c.centre.y - mean.y) < near.y);
    if (into) {
      const total = into.points.length + bucket.length;
      into.centre = {
        x: (into.centre.x * into.points.length + mean.x * bucket.length) / total,
        y: (into.centre.y * into.points.length + mean.y * bucket.length) / total,
      };
      into.points.push(...bucket.map((b) => b.point));
    } else {
      clusters.push({ points: bucket.map((b) => b.point), centre: mean });
    }
  }
  return clusters;
}

// The count badge: the number, or above 999 thousands with one decimal and " mil".
export function countBadge(n: number, mil: string): string {
  if (n <= 999) return String(n);
  return `${(Math.round(n / 100) / 10).toLocaleString("pt-BR")}${mil}`;
}
