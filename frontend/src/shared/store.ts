// Minimal reactive stores. Contract: a store holds one value; every set or update notifies
// every subscriber synchronously, in subscription order, and a new subscriber is called once
// at once with the current value. Compatible with Svelte's store contract, so components can
// read them with `$store`.

export type Subscriber<T> = (value: T) => void;
export type Unsubscriber = () => void;

export interface Readable<T> {
  subscribe(run: Subscriber<T>): Unsubscriber;
}

export interface Writable<T> extends Readable<T> {
  set(value: T): void;
  update(fn: (value: T) => T): void;
}

export function writable<T>(initial: T): Writable<T> {
  let value = initial;
  const subscribers = new Set<Subscriber<T>>();
  const set = (next: T): void => {
    value = next;
    // Copy first: a subscriber may unsubscribe (or subscribe others) while being notified.
    for (const run of [...subscribers]) {
      if (subscribers.has(run)) run(value);
    }
  };
  return {
    set,
    update: (fn) => set(fn(value)),
    subscribe(run) {
      subscribers.add(run);
      run(value);
      return () => {
        subscribers.delete(run);
      };
    },
  };
}

type StoresValues<S extends readonly Readable<unknown>[]> = {
  [K in keyof S]: S[K] extends Readable<infer U> ? U : never;
};

/**
 * A store computed from others. It keeps its sources subscribed for its whole life (the stores
 * of a page live as long as the page), so reading it with `get` is always current.
 */
export function derived<const S extends readonly Readable<unknown>[], T>(
  sources: S,
  fn: (values: StoresValues<S>) => T,
): Readable<T> {
  const values = new Array(sources.length) as unknown[];
  let ready = false;
  let inner: Writable<T> | null = null;
  sources.forEach((source, i) => {
    source.subscribe((v) => {
      values[i] = v;
      if (ready && inner) inner.set(fn(values as StoresValues<S>));
    });
  });
  ready = true;
  inner = writable(fn(values as StoresValues<S>));
  return { subscribe: inner.subscribe };
}

/** Reads a store's current value once. */
export function get<T>(store: Readable<T>): T {
  let value!: T;
  store.subscribe((v) => (value = v))();
  return value;
}
