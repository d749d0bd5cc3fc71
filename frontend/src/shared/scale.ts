// Interface scale, applied as the webview's zoom and remembered in local storage so a page
// starts at its zoom before the configuration loads.
import { appWindow } from './ipc';
import { readStorage, storageKeys, writeStorage } from './storage';

export type ScaleOption = '100' | '115' | '130' | '150';

export const scaleOptions: { value: ScaleOption; label: string; factor: number }[] = [
  { value: '100', label: '100%', factor: 1 },
  { value: '115', label: '115%', factor: 1.15 },
  { value: '130', label: '130%', factor: 1.3 },
  { value: '150', label: '150%', factor: 1.5 },
];

export function normalizeScale(v: unknown): ScaleOption | null {
  return scaleOptions.some((o) => o.value === v) ? (v as ScaleOption) : null;
}

let applied: ScaleOption | null = null;

type Zoom = (factor: number) => Promise<unknown>;
let zoom: Zoom = (factor) => appWindow.setZoom(factor);

/** For tests: replace the zoom call and forget the applied option. */
export function setZoomForTesting(fn: Zoom | null): void {
  zoom = fn ?? ((factor) => appWindow.setZoom(factor));
  applied = null;
}

export async function applyScale(option: unknown): Promise<void> {
  const value = normalizeScale(option) ?? '100';
  if (value === applied) return;
  applied = value;
  writeStorage(storageKeys.scale, value);
  const factor = scaleOptions.find((o) => o.value === value)!.factor;
  try {
    await zoom(factor);
  } catch (e) {
    // Forget it so the next call retries.
    if (applied === value) applied = null;
    console.error('应用界面缩放失败（检查 core:webview:allow-set-webview-zoom）', e);
  }
}

/** Applies the stored option; without one, "100" counts as applied and no zoom call is made. */
export function applyStoredScale(): Promise<void> {
  const stored = normalizeScale(readStorage(storageKeys.scale));
  if (stored) return applyScale(stored);
  applied = '100';
  return Promise.resolve();
}
