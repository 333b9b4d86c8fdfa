import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startWake, WAKE_DEBOUNCE_MS, type WakeReason } from "./wake";

class FakeDocument extends EventTarget {
  visibilityState = "visible";
  change(state: "visible" | "hidden") {
    this.visibilityState = state;
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

describe("wake triggers", () => {
  let win: EventTarget;
  let doc: FakeDocument;
  let sent: WakeReason[];
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    win = new EventTarget();
    doc = new FakeDocument();
    sent = [];
    stop = startWake({ win, doc, send: async (r) => void sent.push(r) });
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  const fire = (type: string) => win.dispatchEvent(new Event(type));

  it("sends each trigger after a short pause, once per burst, visible winning", () => {
    const cases: { what: string; run: () => void; expected: WakeReason[] }[] = [
      { what: "focus", run: () => fire("focus"), expected: ["focus"] },
      { what: "network back", run: () => fire("online"), expected: ["online"] },
      { what: "shown again", run: () => doc.change("visible"), expected: ["visible"] },
      {
        what: "shown and focused together",
        run: () => {
          doc.change("visible");
          fire("focus");
          fire("online");
        },
        expected: ["visible"],
      },
      {
        what: "focus then shown",
        run: () => {
          fire("focus");
          doc.change("visible");
        },
        expected: ["visible"],
      },
    ];
    for (const c of cases) {
      sent = [];
      c.run();
      vi.advanceTimersByTime(WAKE_DEBOUNCE_MS - 1);
      expect(sent, c.what).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(sent, c.what).toEqual(c.expected);
    }
  });

  it("sends hidden at once and drops a wake still waiting", () => {
    fire("focus");
    doc.change("hidden");
    expect(sent).toEqual(["hidden"]);
    vi.advanceTimersByTime(WAKE_DEBOUNCE_MS * 2);
    expect(sent).toEqual(["hidden"]);
  });

  it("ignores failures and stops listening when stopped", async () => {
    stop();
    let calls = 0;
    stop = startWake({
      win,
      doc,
      send: (r) => {
        calls++;
        if (r === "hidden") throw new Error("no bridge");
        return Promise.reject(new Error("offline"));
      },
    });
    doc.change("hidden");
    fire("online");
    vi.advanceTimersByTime(WAKE_DEBOUNCE_MS);
    await Promise.resolve();
    expect(calls).toBe(2);
    stop();
    fire("focus");
    doc.change("visible");
    vi.advanceTimersByTime(WAKE_DEBOUNCE_MS);
    expect(calls).toBe(2);
  });
});
