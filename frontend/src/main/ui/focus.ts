// Focus handling of the modal dialogs: what counts as focusable, keeping Tab inside the open
// dialog, and the backdrop rule (a dialog closes on its backdrop only when both the press and
// the click landed there, so a text selection dragged out of the panel does not close it).

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
  '[contenteditable="true"]',
].join(',');

/** The elements Tab can reach inside the container, in document order. */
export function focusables(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && el.closest('[hidden],[inert]') === null && el.getAttribute('aria-hidden') !== 'true',
  );
}

/** The first focusable element inside, or null. */
export function firstFocusable(container: Element): HTMLElement | null {
  return focusables(container)[0] ?? null;
}

/**
 * Keeps Tab and Shift+Tab inside the container: from the last element Tab wraps to the first,
 * from the first Shift+Tab wraps to the last, and focus outside the container is pulled in.
 * Returns true when it moved the focus itself (the event's default is then prevented).
 */
export function trapTab(container: HTMLElement, event: KeyboardEvent): boolean {
  if (event.key !== 'Tab') return false;
  const list = focusables(container);
  const active = document.activeElement as HTMLElement | null;
  if (list.length === 0) {
    event.preventDefault();
    container.focus();
    return true;
  }
  const first = list[0];
  const last = list[list.length - 1];
  const inside = active !== null && container.contains(active);
  if (event.shiftKey && (!inside || active === first || active === container)) {
    event.preventDefault();
    last.focus();
    return true;
  }
  if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
    return true;
  }
  return false;
}

/** Remembers whether the last pointer press began on the backdrop itself. */
export function createBackdropGuard() {
  let pressed = false;
  return {
    press(event: { target: EventTarget | null; currentTarget: EventTarget | null }): void {
      pressed = event.target === event.currentTarget;
    },
    /** True when this click and the press before it both hit the backdrop itself. */
    click(event: { target: EventTarget | null; currentTarget: EventTarget | null }): boolean {
      const close = pressed && event.target === event.currentTarget;
      pressed = false;
      return close;
    },
  };
}

/** Returns the focus to the element that had it before, when that element is still in the page. */
export function restoreFocus(opener: Element | null): void {
  if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
}
