import { afterEach, describe, expect, it, vi } from "vitest";

// The event socket, replaced by a table the test delivers through.
const listeners = new Map<string, (payload: unknown) => void>();
vi.mock("../bridge/client", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../bridge/client")>();
  return {
    ...actual,
    onEvent: (name: string, listener: (payload: unknown) => void) => {
      listeners.set(name, listener);
      return () => listeners.delete(name);
    },
    onReconnect: () => () => undefined,
  };
});

import { setFetch } from "../bridge/client";
import { watchDrive, type DriveChange, type DriveSummary } from "./client";

const until = async (check: () => boolean) => {
  for (let i = 0; i < 100 && !check(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(check()).toBe(true);
};

afterEach(() => setFetch((i, init) => fetch(i, init)));

describe("the drive's change signal", () => {
  it("asks the summary again for each newer publication and never rolls it back", async () => {
    let now: DriveSummary = { version: 3, count: 2, usedBytes: 10 };
    const asked: string[] = [];
    setFetch(async (url) => {
      asked.push(url.replace("/ipc/", ""));
      return new Response(JSON.stringify(now));
    });
    const seen: [DriveSummary, DriveChange | null][] = [];
    const stop = watchDrive((s, change) => seen.push([s, change]));
    await until(() => seen.length === 1);
    expect(seen[0]).toEqual([{ version: 3, count: 2, usedBytes: 10 }, null]);

    // A rename elsewhere: the event names the id, the numbers come from the core.
    now = { version: 4, count: 2, usedBytes: 12 };
    const rename: DriveChange = { version: 4, syncing: false, changed: ["a"], removed: [] };
    listeners.get("drive-items")!(rename);
    await until(() => seen.length === 2);
    expect(seen[1]).toEqual([now, rename]);

    // Stale or repeated announcements ask nothing.
    listeners.get("drive-items")!({ version: 4, changed: ["a"] });
    listeners.get("drive-items")!({ version: 2, reload: true });
    listeners.get("drive-items")!({ items: [] });
    await new Promise((r) => setTimeout(r, 10));
    expect(asked).toEqual(["drive_summary", "drive_summary"]);
    expect(seen.length).toBe(2);
    stop();
    expect(listeners.has("drive-items")).toBe(false);
  });
});
