import { describe, expect, it } from "vitest";
import { devicePlace } from "./device_place";

describe("a connected device's place", () => {
  it.each([
    ["Sao Paulo, Brazil", "pt-BR", "Sao Paulo, Brasil"],
    ["Sao Paulo, Brazil", "es-ES", "Sao Paulo, Brasil"],
    ["Sao Paulo, Brazil", "en-US", "Sao Paulo, Brazil"],
    ["Bavaria, Germany", "pt-BR", "Bavaria, Alemanha"],
    ["Germany", "es-ES", "Alemania"],
    ["Lisbon, portugal", "en-US", "Lisbon, Portugal"],
    // Not a country the platform knows, or nothing at all: as written.
    ["Somewhere, Atlantis", "pt-BR", "Somewhere, Atlantis"],
    ["", "pt-BR", ""],
  ])("%s in %s reads %s", (place, tag, shown) => {
    expect(devicePlace(place, tag)).toBe(shown);
  });
});
