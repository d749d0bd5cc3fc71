// Svelte action making an element (with its children) a window drag region: a primary-button
// press on it starts the shell's window move. Presses on controls stay clicks.
import { appWindow } from '../../shared/ipc';

const CONTROLS = 'button, a[href], input, select, textarea, [role="button"], [contenteditable="true"], [data-no-drag]';

/** True when a press on this target starts a window move. */
export function startsDrag(target: EventTarget | null, button: number): boolean {
  if (button !== 0) return false;
  if (!(target instanceof Element)) return false;
  return target.closest(CONTROLS) === null;
}

export function dragRegion(node: HTMLElement, start: () => Promise<unknown> = appWindow.startDragging) {
  const onpointerdown = (e: PointerEvent) => {
    if (!startsDrag(e.target, e.button)) return;
    // The shell reports a failed move; nothing to do about it on the page.
    start().catch(() => {});
  };
  node.addEventListener('pointerdown', onpointerdown);
  return {
    destroy() {
      node.removeEventListener('pointerdown', onpointerdown);
    },
  };
}
