// A photo or video of a timeline opens in the media viewer: the timeline's
// items, in the order shown, are the viewer's list, and the viewer gets the
// photo extras (favourite, the information panel, delete).
import type { DriveItem } from "../drive/model";
import type { PhotoExtras } from "../viewer/Viewer";
import type { PhotoRow } from "./client";

// The items of a page of rows, headers left out, in their order.
export function timelineItems(rows: PhotoRow[]): DriveItem[] {
  return rows.filter((r): r is Extract<PhotoRow, { t: "item" }> => r.t === "item").map((r) => r.item);
}

export interface PhotoCommands {
  setStarred: (id: string, on: boolean) => Promise<unknown>;
  // False: not moved (refused, failed or cancelled; the user was told).
  trash: (item: DriveItem) => Promise<boolean>;
}

// One set of extras per opening. The viewer's items are a copy taken when it
// opened, so the favourite state each toggle flips is kept here rather than
// read from an item that may predate the last toggle.
export function photoExtras(commands: PhotoCommands): PhotoExtras {
  const starred = new Map<string, boolean>();
  return {
    favourite: async (item) => {
      const on = !(starred.get(item.id) ?? !!item.starred);
      await commands.setStarred(item.id, on);
      starred.set(item.id, on);
    },
    remove: async (item) => ((await commands.trash(item)) ? undefined : false),
  };
}
