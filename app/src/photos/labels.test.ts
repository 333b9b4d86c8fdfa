import { afterEach, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n/i18n";
import { dayLabel, monthLabel, tripPeriod, tripSubtitle, zoomStep } from "./labels";

afterEach(() => selectLanguage("pt"));

describe("photo headers", () => {
  const now = new Date(2024, 2, 10, 15, 0);

  it("names months in the three languages", () => {
    const march = new Date(2024, 2, 5);
    expect(monthLabel(march, "pt-BR")).toBe("Março de 2024");
    expect(monthLabel(march, "en-US")).toBe("March 2024");
    expect(monthLabel(march, "es-ES")).toBe("Marzo de 2024");
  });

  it("says today, yesterday, and the year only when it is another one", () => {
    expect(dayLabel(new Date(2024, 2, 10, 0, 5).getTime(), now, "pt-BR")).toBe("Hoje");
    expect(dayLabel(new Date(2024, 2, 9, 23, 59).getTime(), now, "pt-BR")).toBe("Ontem");
    const earlier = dayLabel(new Date(2024, 1, 3).getTime(), now, "pt-BR");
    expect(earlier).toMatch(/3/);
    expect(earlier).not.toMatch(/2024/);
    expect(dayLabel(new Date(2023, 1, 3).getTime(), now, "pt-BR")).toMatch(/2023/);
    selectLanguage("en");
    expect(dayLabel(now.getTime(), now, "en-US")).toBe("Today");
    expect(dayLabel(new Date(2024, 2, 9).getTime(), now, "en-US")).toBe("Yesterday");
  });

  it("gives a trip across New Year the month names and the year of its last day", () => {
    const start = new Date(2024, 11, 30).getTime();
    const end = new Date(2025, 0, 2).getTime();
    expect(tripPeriod(start, end, "pt-BR")).toBe("dezembro a janeiro de 2025");
    expect(tripSubtitle(start, end, 7, "pt-BR")).toBe("dezembro a janeiro de 2025 · 7 itens");
    selectLanguage("en");
    expect(tripPeriod(start, end, "en-US")).toBe("December to January 2025");
  });

  it("uses the month label for a trip within one month", () => {
    const start = new Date(2024, 6, 1).getTime();
    const end = new Date(2024, 6, 3).getTime();
    expect(tripPeriod(start, end, "pt-BR")).toBe("julho de 2024");
    selectLanguage("es");
    expect(tripPeriod(start, end, "es-ES")).toBe("julio de 2024");
    selectLanguage("en");
    expect(tripPeriod(start, end, "en-US")).toBe("July 2024");
  });
});

describe("zoom by the wheel", () => {
  it.each([
    ["year", true, false, "month"],
    ["month", true, false, "day"],
    ["day", true, false, "day"],
    ["day", false, false, "month"],
    ["month", false, false, "year"],
    ["year", false, false, "year"],
    ["month", false, true, "month"],
  ] as const)("%s, finer %s, trash %s → %s", (zoom, finer, trash, want) => {
    expect(zoomStep(zoom, finer, trash)).toBe(want);
  });
});
