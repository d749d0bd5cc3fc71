// The access password as the configuration keeps it: a random salt and the SHA-256 of the
// salt text followed by the password, both as lower-case hexadecimal. The password is hashed
// exactly as typed; spaces are part of it.
//
// SHA-256 comes from the webview's Web Crypto. The shell serves the pages from a scheme it
// registers as secure, so the pages run in a secure context where `crypto.subtle` exists;
// without it hashing rejects (a password can then be neither set nor checked) rather than
// falling back to something weaker.

/** SHA-256 of the bytes, 32 bytes long. */
export type Digest = (data: Uint8Array<ArrayBuffer>) => Promise<ArrayBuffer | Uint8Array>;
/** Fills the array with cryptographically random bytes. */
export type RandomFill = (bytes: Uint8Array) => void;

export const SALT_BYTES = 16;

export interface AccessSection {
  passwordHash: string | null;
  salt: string | null;
  lockAfter: string;
}

export const webDigest: Digest = (data) => {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return Promise.reject(new Error('SHA-256 is unavailable: the page is not a secure context'));
  return subtle.digest('SHA-256', data);
};

export const webRandom: RandomFill = (bytes) => {
  globalThis.crypto.getRandomValues(bytes);
};

export function toHex(bytes: Uint8Array): string {
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
}

/** 16 random bytes as 32 lower-case hexadecimal characters. */
export function makeSalt(random: RandomFill = webRandom): string {
  const bytes = new Uint8Array(SALT_BYTES);
  random(bytes);
  return toHex(bytes);
}

/** SHA-256 of the UTF-8 bytes of salt + password, as 64 lower-case hexadecimal characters. */
export async function hashPassword(salt: string, password: string, digest: Digest = webDigest): Promise<string> {
  const out = await digest(new TextEncoder().encode(salt + password));
  return toHex(out instanceof Uint8Array ? out : new Uint8Array(out));
}

/**
 * Compares two texts in a time that does not depend on where they first differ: every
 * character is visited and the differences are combined. Texts of different lengths differ
 * (the length of a hash is no secret).
 */
export function constantTimeEqual(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return diff === 0;
}

/** True when the password hashed with the stored salt gives the stored hash (in any letter case). */
export async function checkPassword(password: string, salt: string, storedHash: string, digest: Digest = webDigest): Promise<boolean> {
  const hash = await hashPassword(salt, password, digest);
  return constantTimeEqual(hash, storedHash.toLowerCase());
}

function filled(v: unknown): v is string {
  return typeof v === 'string' && v.trim() !== '';
}

/** A password counts as set only when both the hash and the salt are non-empty after trimming. */
export function passwordIsSet(access: { passwordHash?: unknown; salt?: unknown } | null | undefined): boolean {
  return filled(access?.passwordHash) && filled(access?.salt);
}
