import { describe, expect, it } from "vitest";
import { playerKey, type KeyContext } from "./keys";

const base: KeyContext = { key: "", shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, focusTag: "BODY", focusEditable: false, otherDialog: false };

describe("player keys", () => {
  it("maps keys to the player's actions and leaves the rest alone", () => {
    const cases: [Partial<KeyContext>, string | null][] = [
      [{ key: " " }, "toggle"],
      [{ key: "k" }, "toggle"],
      [{ key: "ArrowRight", shiftKey: true }, "next"],
      [{ key: "N", shiftKey: true }, "next"],
      [{ key: "ArrowLeft", shiftKey: true }, "prev"],
      [{ key: "P", shiftKey: true }, "prev"],
      [{ key: "MediaPlayPause" }, "toggle"],
      [{ key: "MediaTrackNext", focusTag: "INPUT" }, "next"],
      [{ key: "MediaStop" }, "stop"],
      [{ key: "ArrowRight" }, null], // the Drive's own arrows
      [{ key: "n" }, null],
      [{ key: " ", focusTag: "INPUT" }, null],
      [{ key: "k", focusTag: "TEXTAREA" }, null],
      [{ key: "k", focusEditable: true, focusTag: "DIV" }, null],
      [{ key: " ", focusTag: "BUTTON" }, null],
      [{ key: "k", focusTag: "BUTTON" }, "toggle"],
      [{ key: " ", ctrlKey: true }, null],
      [{ key: "ArrowRight", shiftKey: true, altKey: true }, null],
      [{ key: " ", otherDialog: true }, null],
    ];
    for (const [k, want] of cases) expect(playerKey({ ...base, ...k }), JSON.stringify(k)).toBe(want);
  });
});
