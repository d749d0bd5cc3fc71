// Motion preferences shared by the frame's primitives. Every animation of the main window
// asks here, so a user who asked the system for reduced motion gets jumps instead.

/** True when the system asks for reduced motion (false outside a browser). */
export function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** Dialogs scale from 94 % over 160 ms; 1 ms (not 0, so the end callbacks still run) when reduced. */
export function dialogDuration(reduced: boolean = prefersReducedMotion()): number {
  return reduced ? 1 : 160;
}

export const DIALOG_SCALE_START = 0.94;
