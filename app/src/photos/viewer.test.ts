import { describe, expect, it } from "vitest";
import type { DriveItem } from "../drive/model";
import type { PhotoRow } from "./client";
import { photoExtras, timelineItems, type PhotoCommands } from "./viewer";

function photo(id: string, starred = false): DriveItem {
  return { id, kind: "file", name: `${id}.jpg`, parentId: "p", created: 0, modified: 0, starred, trashedAt: 0, size: 1, mime: "image/jpeg", totalParts: 1, hasThumb: false };
}

function recorder(trashDone = true) {
  const calls: string[] = [];
  const commands: PhotoCommands = {
    setStarred: async (id, on) => void calls.push(`star ${id} ${on}`),
    trash: async (item) => (calls.push(`trash ${item.id}`), trashDone),
  };
  return { calls, commands };
}

describe("opening a timeline photo in the viewer", () => {
  it("lists the timeline's items in the order shown, headers left out", () => {
    const rows: PhotoRow[] = [
      { t: "month", key: "2024-03", date: 1, count: 3 },
      { t: "day", key: "2024-03-10", date: 1, count: 2, city: "Recife" },
      { t: "item", item: photo("b"), date: 2 },
      { t: "item", item: photo("a"), date: 1, video: true },
      { t: "day", key: "2024-03-09", date: 0, count: 1 },
      { t: "item", item: photo("c"), date: 0 },
    ];
    expect(timelineItems(rows).map((i) => i.id)).toEqual(["b", "a", "c"]);
    expect(timelineItems([{ t: "month", key: "2024-03", date: 1, count: 0 }])).toEqual([]);
  });

  it("flips the favourite from its last state, not from the item as it was when the viewer opened", async () => {
    const { calls, commands } = recorder();
    const extras = photoExtras(commands);
    const a = photo("a");
    const b = photo("b", true);
    await extras.favourite!(a);
    await extras.favourite!(a);
    await extras.favourite!(a);
    await extras.favourite!(b);
    expect(calls).toEqual(["star a true", "star a false", "star a true", "star b false"]);
  });

  it("keeps the favourite state when the command fails", async () => {
    let fail = true;
    const on: boolean[] = [];
    const extras = photoExtras({
      setStarred: async (_id, v) => {
        on.push(v);
        if (fail) throw new Error("offline");
      },
      trash: async () => true,
    });
    await expect(extras.favourite!(photo("a"))).rejects.toThrow("offline");
    fail = false;
    await extras.favourite!(photo("a"));
    expect(on).toEqual([true, true]);
  });

  it.each([
    ["moved to the trash: the viewer steps on", true, undefined],
    ["refused or cancelled: the photo stays", false, false],
  ])("delete %s", async (_name, done, answer) => {
    const { calls, commands } = recorder(done);
    expect(await photoExtras(commands).remove!(photo("a"))).toBe(answer);
    expect(calls).toEqual(["trash a"]);
  });
});
