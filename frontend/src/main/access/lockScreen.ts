// The lock screen's decisions apart from the DOM: where Tab moves the focus among its
// controls, when a submit may run, and keeping an input's caret and selection while its
// text is shown or hidden.

/**
 * The next control Tab reaches among `items` (in focus order), skipping disabled ones and
 * wrapping at both ends, so the focus never leaves the lock screen. `current` is the index of
 * the focused control, or -1 when the focus is elsewhere (forward then starts at the first,
 * backward at the last). Returns -1 when every control is disabled.
 */
export function cycleFocus(items: readonly { disabled: boolean }[], current: number, backwards: boolean): number {
  const n = items.length;
  if (n === 0) return -1;
  const step = backwards ? -1 : 1;
  let i = current < 0 || current >= n ? (backwards ? n : -1) : current;
  for (let k = 0; k < n; k++) {
    i = (((i + step) % n) + n) % n;
    if (!items[i].disabled) return i;
  }
  return -1;
}

/** An unlock attempt runs only with some text and while no other check runs. */
export function canSubmit(value: string, busy: boolean): boolean {
  return value !== '' && !busy;
}

type Selectable = Pick<HTMLInputElement, 'selectionStart' | 'selectionEnd' | 'selectionDirection' | 'setSelectionRange'>;

/**
 * Remembers the input's selection; the returned function puts it back (changing the input's
 * type between password and text resets it in some engines).
 */
export function keepSelection(input: Selectable | null | undefined): () => void {
  if (!input) return () => {};
  const { selectionStart: start, selectionEnd: end, selectionDirection: dir } = input;
  return () => {
    if (start === null || end === null) return;
    try {
      input.setSelectionRange(start, end, dir ?? undefined);
    } catch {
      /* an input type without a selection: nothing to keep */
    }
  };
}

/** The settings card's Save: not while saving, and not for a field of spaces only. */
export function canSavePassword(text: string, saving: boolean): boolean {
  return !saving && text.trim() !== '';
}
