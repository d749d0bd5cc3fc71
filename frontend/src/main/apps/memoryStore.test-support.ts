// Test support only: a key store over a map, seeded with records (texts are stored as they are,
// anything else as its JSON).
import type { KeyStore } from './records';

export function memoryStore(initial: Record<string, unknown> = {}) {
  const map = new Map<string, string>(
    Object.entries(initial).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]),
  );
  const store: KeyStore = {
    get: (k) => map.get(k) ?? null,
    set: (k, v) => void map.set(k, v),
    remove: (k) => void map.delete(k),
  };
  return { store, map };
}
