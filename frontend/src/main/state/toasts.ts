// Short messages at the bottom of the main window. Each toast removes itself after its
// duration; hovering or focusing pauses it with the time it had left, clicking removes it.
import { writable } from 'svelte/store';
import { createCountdowns } from '../../shared/countdowns';
import { errorText } from '../../shared/errors';
import { tr } from '../../shared/i18n';
import { isPlainObject } from '../../shared/params/model';

export interface Toast {
  id: number;
  kind: 'error' | 'info';
  text: string;
}

export interface ToastTiming {
  errorToastMs: number;
  infoToastMs: number;
}

export function createToasts(timing: ToastTiming) {
  const toastsStore = writable<Toast[]>([]);
  let nextToastId = 1;
  const toastTimers = createCountdowns((id) => dismissToast(id));

  function dismissToast(id: number): void {
    toastTimers.stop(id);
    toastsStore.update((list) => list.filter((t) => t.id !== id));
  }

  /** An empty text shows nothing; the duration defaults by kind. */
  function showToast(kind: 'error' | 'info', text: string, duration?: number): void {
    if (!text) return;
    const id = nextToastId++;
    toastsStore.update((list) => [...list, { id, kind, text }]);
    toastTimers.start(id, duration ?? (kind === 'error' ? timing.errorToastMs : timing.infoToastMs));
  }

  /** A back-end notice (a UserMessage): an error toast when its code names a failure, else info. */
  function showNotice(payload: unknown): void {
    const text = errorText(tr, payload);
    if (!text) return;
    const code = isPlainObject(payload) && typeof payload.code === 'string' ? payload.code : '';
    showToast(code.includes('Failed') ? 'error' : 'info', text);
  }

  return { toastsStore, showToast, pauseToast: toastTimers.hold, resumeToast: toastTimers.resume, dismissToast, showNotice };
}

export type Toasts = ReturnType<typeof createToasts>;
