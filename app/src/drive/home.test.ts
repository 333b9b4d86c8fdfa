import { describe, expect, it } from "vitest";
import { greeting } from "./home";

describe("home greeting", () => {
  it.each([
    [4, "", "Boa noite"],
    [5, "Ana Souza", "Bom dia, Ana"],
    [11, "  Ana  ", "Bom dia, Ana"],
    [12, "Ana", "Boa tarde, Ana"],
    [17, "Ana", "Boa tarde, Ana"],
    [18, "Ana", "Boa noite, Ana"],
    [23, "", "Boa noite"],
  ])("%s h, %j → %s", (hour, name, want) => {
    expect(greeting(hour, name)).toBe(want);
  });
});
