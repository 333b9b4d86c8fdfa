// Input rules of the sign-in forms.

// The number as sent: digits and "+" only.
export function phoneForSending(typed: string): string {
  return typed.replace(/[^\d+]/g, "");
}

export function canSendCode(typed: string): boolean {
  return typed.replace(/\D/g, "").length >= 10;
}

export function codeForSending(typed: string): string {
  return typed.replace(/\D/g, "");
}

export function canSubmitCode(typed: string): boolean {
  return codeForSending(typed).length >= 5;
}

export function credentialsValid(apiId: string, apiHash: string): boolean {
  const id = apiId.trim();
  return /^\d+$/.test(id) && Number(id) !== 0 && /^[0-9a-fA-F]{32}$/.test(apiHash.trim());
}

export function initialPhone(lang: string): string {
  return lang === "pt" ? "+55 " : "+";
}
