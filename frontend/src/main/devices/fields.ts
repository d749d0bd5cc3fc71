// Reading the small inputs of the Devices page and its dialogs: ports and the pairing code.

export const PAIR_CODE_LENGTH = 6;

/** What the pairing code field keeps of an input: its first six characters. */
export function filterPairCode(input: string): string {
  return Array.from(String(input ?? '')).slice(0, PAIR_CODE_LENGTH).join('');
}

/** Pairing needs exactly six digits once the spaces around them are gone. */
export function isPairCode(code: string): boolean {
  return /^[0-9]{6}$/.test(String(code ?? '').trim());
}

/** A port typed for an existing wifi device: an integer from 1 to 65535, else null. */
export function parseEditedPort(input: string | number | null | undefined): number | null {
  const text = String(input ?? '').trim();
  if (!/^[0-9]+$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
}

export const DEFAULT_WIFI_PORT = 5555;

/** The port of a device added by address: the field's number, 5555 when it is empty, 0 or not a number. */
export function manualPort(input: string | number | null | undefined): number {
  const n = typeof input === 'number' ? input : Number(String(input ?? '').trim());
  if (String(input ?? '').trim() === '' || !Number.isFinite(n) || n === 0) return DEFAULT_WIFI_PORT;
  return n;
}
