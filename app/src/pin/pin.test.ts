import { afterEach, describe, expect, it } from "vitest";
import { BridgeError, call, onLocked, setFetch } from "../bridge/client";
import { selectLanguage } from "../i18n/i18n";
import { canEnter, digitsOnly, dotPlaces, lockPrompt, pinFormProblem, pinState, typeKey, validPin } from "./pin";

afterEach(() => selectLanguage("pt"));

describe("typing a PIN", () => {
  it.each([
    ["0000", "0000"],
    ["12a3-4", "1234"],
    ["123456789", "12345678"],
    ["١٢٣٤", ""],
    [" 9 8 7 6 ", "9876"],
  ])("the field keeps %j as %j", (typed, kept) => {
    expect(digitsOnly(typed)).toBe(kept);
  });

  it.each([
    ["0000", "0000", null],
    ["12345678", "12345678", null],
    ["123", "123", "O PIN precisa ter de 4 a 8 números."],
    ["", "", "O PIN precisa ter de 4 a 8 números."],
    ["1234", "1235", "Os dois PINs não são iguais."],
    ["1234", "", "Os dois PINs não são iguais."],
  ])("the form with %j and %j: %j", (first, second, problem) => {
    expect(pinFormProblem(first, second)).toBe(problem);
  });

  it("accepts 4 to 8 digits only", () => {
    expect(["0000", "12345678"].map(validPin)).toEqual([true, true]);
    expect(["123", "123456789", "12a4", ""].map(validPin)).toEqual([false, false, false, false]);
  });
});

describe("the lock screen's entry", () => {
  it("takes digits up to eight, erases, and takes nothing during a wait", () => {
    let d = "";
    for (const k of "123456789") d = typeKey(d, k, 0);
    expect(d).toBe("12345678");
    d = typeKey(d, "Backspace", 0);
    expect(d).toBe("1234567");
    expect(typeKey(d, "a", 0)).toBe(d);
    expect(typeKey("12", "3", 15)).toBe("12");
    expect(typeKey("12", "Backspace", 15)).toBe("12");
    expect(typeKey("", "Backspace", 0)).toBe("");
  });

  it("enters with four digits and no running wait", () => {
    expect(canEnter("123", 0)).toBe(false);
    expect(canEnter("1234", 0)).toBe(true);
    expect(canEnter("1234", 3)).toBe(false);
  });

  it("shows at least four places", () => {
    expect([0, 3, 4, 6, 8].map(dotPlaces)).toEqual([4, 4, 4, 6, 8]);
  });

  it("words the prompt for a first entry, a wrong one and a wait", () => {
    expect(lockPrompt(false, 0)).toBe("Digite seu PIN");
    expect(lockPrompt(true, 0)).toBe("PIN incorreto. Tente de novo.");
    expect(lockPrompt(true, 27)).toBe("Muitas tentativas. Aguarde 27 s.");
    selectLanguage("en");
    expect(lockPrompt(true, 27)).toBe("Too many attempts. Wait 27 s.");
  });
});

describe("the core's lock", () => {
  it("tells the listeners when a call is refused because the core is locked", async () => {
    let told = 0;
    const stop = onLocked(() => told++);
    setFetch(async () =>
      new Response(JSON.stringify({ error: { text: "O Pelagon está bloqueado. Digite o PIN.", args: [], name: "LockedError" } }), { status: 423 }),
    );
    const e = (await call("drive_snapshot").catch((x) => x)) as BridgeError;
    expect(e.locked).toBe(true);
    expect(told).toBe(1);
    // Other failures are not a lock.
    setFetch(async () => new Response(JSON.stringify({ error: { text: "Falha", args: [] } }), { status: 422 }));
    await call("drive_snapshot").catch(() => undefined);
    expect(told).toBe(1);
    stop();
  });

  it("reads a core without the PIN commands as unlocked", async () => {
    setFetch(async () => new Response(JSON.stringify({ error: { text: "Comando desconhecido: {0}", args: ["pin_state"] } }), { status: 404 }));
    expect(await pinState()).toEqual({ enabled: false, locked: false, tries: 0, waitSeconds: 0 });
    setFetch(async () => new Response(JSON.stringify({ enabled: true, locked: true, tries: 3, waitSeconds: 0 }), { status: 200 }));
    expect((await pinState()).locked).toBe(true);
  });
});
