// Test support only: a reactive props object for mount(), so a test can change a prop of a
// mounted component (open a dialog, close it) as its owner would.
export function reactiveProps<T extends Record<string, unknown>>(initial: T): T {
  const props = $state(initial);
  return props;
}
