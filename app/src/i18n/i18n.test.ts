import { afterEach, describe, expect, it } from "vitest";
import { chooseLanguage, fill, lookup, translate, selectLanguage } from "./i18n";
import { capitalise, formatAgo, formatDate, formatDuration, formatLength, formatSize, monthName, monthYear } from "./format";

afterEach(() => selectLanguage("pt"));

describe("language choice", () => {
  it.each([
    [null, "pt-PT", "pt"],
    [null, "pt-BR", "pt"],
    [null, "PT", "pt"],
    [null, "es-MX", "es"],
    [null, "fr-FR", "en"],
    [null, "", "en"],
    ["de", "pt-BR", "pt"],
    ["es", "pt-BR", "es"],
    ["en", "es-ES", "en"],
    ["pt", "en-US", "pt"],
  ] as const)("stored %s, page %s → %s", (stored, page, want) => {
    expect(chooseLanguage(stored, page)).toBe(want);
  });
});

describe("translate", () => {
  it("fills only the placeholders that have arguments", () => {
    expect(fill("{0} de {1}", [3])).toBe("3 de {1}");
    expect(fill("{0} de {1}", [])).toBe("{0} de {1}");
    expect(fill("{1}{0}{1}", ["a", "b"])).toBe("bab");
    expect(fill("{10} {0}", ["x"])).toBe("{10} x");
    expect(fill("{0}", ["$&"])).toBe("$&");
  });

  it("uses the table of the chosen language, else the text itself", () => {
    expect(lookup("Cópia criada", "en")).toBe("Copy created");
    expect(lookup("Meu Drive", "es")).toBe("Mi unidad");
    expect(lookup("Meu Drive", "pt")).toBe("Meu Drive");
    for (const lang of ["pt", "en", "es"] as const) expect(lookup("texto que não existe", lang)).toBe("texto que não existe");
  });

  it("translates the template before filling it", () => {
    selectLanguage("en");
    expect(translate("{0} itens movidos para “{1}”", 3, "Fotos")).toBe("3 items moved to “Fotos”");
    // An argument that happens to be a table key is not translated.
    expect(translate("há {0} min", "Lixeira")).toBe("Lixeira min ago");
    selectLanguage("es");
    expect(translate("Preparando “{0}” ({1} arquivos)", "a.zip", 2)).toBe("Preparando “a.zip” (2 archivos)");
  });
});

describe("formatters", () => {
  it("formatSize", () => {
    const cases: [number, string, string][] = [
      [0, "0 B", "0 B"],
      [1023, "1023 B", "1023 B"],
      [1024, "1,0 KB", "1.0 KB"],
      [1536, "1,5 KB", "1.5 KB"],
      [150 * 1024 * 1024, "150 MB", "150 MB"],
      [99.96 * 1024, "100,0 KB", "100.0 KB"],
      [5 * 1024 ** 5, "5120 TB", "5120 TB"],
    ];
    for (const [bytes, pt, en] of cases) {
      selectLanguage("pt");
      expect(formatSize(bytes)).toBe(pt);
      selectLanguage("en");
      expect(formatSize(bytes)).toBe(en);
    }
    expect(formatSize(undefined)).toBe("0 B");
  });

  it("formatDate", () => {
    const now = new Date(2026, 5, 20, 15, 0);
    expect(formatDate(0, false, now)).toBe("—");
    expect(formatDate(new Date(2026, 5, 20, 9, 5).getTime(), false, now)).toBe("09:05");
    expect(formatDate(new Date(2025, 2, 5).getTime(), false, now)).toBe("05 mar 2025");
    expect(formatDate(new Date(2026, 2, 5).getTime(), false, now)).toBe("05 mar");
    expect(formatDate(new Date(2026, 2, 5, 8, 7).getTime(), true, now)).toMatch(/^05 mar 2026,? 08:07$/);
    selectLanguage("es");
    expect(formatDate(new Date(2025, 2, 5).getTime(), false, now)).toBe("05 mar 2025");
    selectLanguage("en");
    expect(formatDate(new Date(2025, 2, 5).getTime(), false, now)).toBe("Mar 05, 2025");
  });

  it("formatDuration and formatLength", () => {
    expect(formatDuration(0)).toBe("");
    expect(formatDuration(undefined)).toBe("");
    expect(formatDuration(65.4)).toBe("1:05");
    expect(formatDuration(3600)).toBe("1:00:00");
    expect(formatDuration(3 * 3600 + 7 * 60 + 9)).toBe("3:07:09");
    expect(formatLength(42.4)).toBe("42 s");
    expect(formatLength(90)).toBe("2 min");
    expect(formatLength(3600 + 25 * 60)).toBe("1 h 25 min");
  });

  it("formatAgo", () => {
    const now = new Date(2026, 5, 20, 15, 0).getTime();
    expect(formatAgo(now - 30_000, now)).toBe("agora há pouco");
    expect(formatAgo(now - 5 * 60_000, now)).toBe("há 5 min");
    expect(formatAgo(now - 150 * 60_000, now)).toBe("há 3 h");
    expect(formatAgo(new Date(2025, 2, 5).getTime(), now)).toBe("05 mar 2025");
    selectLanguage("en");
    expect(formatAgo(now - 5 * 60_000, now)).toBe("5 min ago");
    selectLanguage("es");
    expect(formatAgo(now - 5 * 60_000, now)).toBe("hace 5 min");
  });

  it("month names and capitals follow the locale", () => {
    expect(monthName(2)).toBe("março");
    expect(monthYear(new Date(2025, 2, 5))).toBe("Março de 2025");
    selectLanguage("en");
    expect(monthName(0, "short")).toBe("Jan");
    expect(monthYear(new Date(2025, 2, 5))).toBe("March 2025");
    expect(capitalise("ìtalo")).toBe("Ìtalo");
    expect(capitalise("")).toBe("");
  });
});
