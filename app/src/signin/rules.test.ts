import { describe, expect, it } from "vitest";
import { canSendCode, canSubmitCode, codeForSending, credentialsValid, initialPhone, phoneForSending } from "./rules";

describe("sign-in input rules", () => {
  it("sends the number as + and digits, enabled from ten digits", () => {
    expect(phoneForSending("+55 (65) 99999-9999")).toBe("+5565999999999");
    expect(canSendCode("+55 65 9999")).toBe(false);
    expect(canSendCode("+55 65 99999")).toBe(false);
    expect(canSendCode("+55 65 999999")).toBe(true);
    expect(canSendCode("+55 ")).toBe(false);
  });

  it("reduces the code to digits, enabled from five", () => {
    expect(codeForSending("12-34 5")).toBe("12345");
    expect(canSubmitCode("12 34")).toBe(false);
    expect(canSubmitCode("1234-5")).toBe(true);
  });

  it.each([
    ["1234567", "0123456789abcdef0123456789ABCDEF", true],
    ["0", "0123456789abcdef0123456789abcdef", false],
    ["12a", "0123456789abcdef0123456789abcdef", false],
    ["-5", "0123456789abcdef0123456789abcdef", false],
    ["42", "0123456789abcdef0123456789abcde", false],
    ["42", "0123456789abcdef0123456789abcdeg", false],
  ])("credentials %s / %s → %s", (id, hash, ok) => {
    expect(credentialsValid(id, hash)).toBe(ok);
  });

  it("prefills the country code only in Portuguese", () => {
    expect(initialPhone("pt")).toBe("+55 ");
    expect(initialPhone("en")).toBe("+");
  });
});
