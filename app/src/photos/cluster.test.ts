import { describe, expect, it } from "vitest";
import { clusterPoints, countBadge } from "./cluster";

const at = (id: string, x: number, y: number) => ({ point: id, px: { x, y } });

describe("map markers", () => {
  it("buckets by 76 px cells and merges buckets whose centres are close", () => {
    const clusters = clusterPoints([at("a", 10, 10), at("b", 70, 20), at("c", 80, 30), at("d", 400, 400)], false);
    // a and b share a cell; c's cell centre is 62 px from theirs: merged.
    expect(clusters.map((c) => c.points)).toEqual([["a", "b", "c"], ["d"]]);
    expect(clusters[0].centre.x).toBeCloseTo((10 + 70 + 80) / 3);
  });

  it("keeps buckets apart past 64 px across or 68 px down", () => {
    expect(clusterPoints([at("a", 0, 0), at("b", 152, 0)], false)).toHaveLength(2);
    expect(clusterPoints([at("a", 10, 70), at("b", 10, 80)], false)).toHaveLength(1); // two cells, 10 px apart
    expect(clusterPoints([at("a", 0, 0), at("b", 0, 76)], false)).toHaveLength(2);
  });

  it("uses smaller cells in compact mode", () => {
    expect(clusterPoints([at("a", 0, 0), at("b", 60, 0)], false)).toHaveLength(1);
    expect(clusterPoints([at("a", 0, 0), at("b", 60, 0)], true)).toHaveLength(2);
    expect(clusterPoints([at("a", 0, 0), at("b", 0, 120)], true)).toHaveLength(2);
  });

  it("writes large counts in thousands", () => {
    expect(countBadge(999, " mil")).toBe("999");
    expect(countBadge(1250, " mil")).toBe("1,3 mil");
  });
});
