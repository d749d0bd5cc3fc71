// The Settings page's store actions and what its cards show. Every action changes one field
// of the loaded configuration and schedules its save; none acts before the configuration has
// loaded, and values outside a field's choices are ignored. The tray icon style also tells the
// shell, and a failure puts the previous style back unless a newer choice was made meanwhile.
import { get } from 'svelte/store';
import { defaultSections, uiOf, type AppConfig, type UiSection } from '../../shared/config';
import { docks } from '../../shared/controllerButtons';
import { languageChoices } from '../../shared/i18n';
import type { Translate } from '../../shared/i18n';
import { scaleOptions } from '../../shared/scale';
import { accentPresets, DEFAULT_ACCENT, normalizeAccent } from '../../shared/theme';
import type { AppState } from '../state';
import { withControllerAutoShow, withControllerDock } from './controllerSettings';

export const themeOptions = [
  { value: 'system', labelKey: 'settings.theme.system' },
  { value: 'dark', labelKey: 'settings.theme.dark' },
  { value: 'light', labelKey: 'settings.theme.light' },
] as const;

export const frequencyOptions = [
  { value: 'launch', labelKey: 'settings.update.freq.launch' },
  { value: 'daily', labelKey: 'settings.update.freq.daily' },
  { value: 'weekly', labelKey: 'settings.update.freq.weekly' },
  { value: 'monthly', labelKey: 'settings.update.freq.monthly' },
] as const;

export const trayIconOptions = [
  { value: 'color', labelKey: 'settings.tray.icon.color' },
  { value: 'white', labelKey: 'settings.tray.icon.white' },
  { value: 'black', labelKey: 'settings.tray.icon.black' },
] as const;

/** The close choice as the segmented control's values: "false" quits, "true" hides to the tray. */
export const closeOptions = [
  { value: 'false', labelKey: 'settings.tray.close.exit' },
  { value: 'true', labelKey: 'settings.tray.close.hide' },
] as const;

const has = (list: readonly { value: string }[], v: unknown): v is string => list.some((o) => o.value === v);

export type UpdateSection = ReturnType<typeof defaultSections.update>;
export type TraySection = ReturnType<typeof defaultSections.tray>;

function section<T extends object>(value: unknown, fallback: () => T): T {
  return value && typeof value === 'object' ? { ...fallback(), ...(value as Partial<T>) } : fallback();
}

export const updateOf = (cfg: AppConfig | null | undefined): UpdateSection => section(cfg?.update, defaultSections.update);
export const trayOf = (cfg: AppConfig | null | undefined): TraySection => section(cfg?.tray, defaultSections.tray);
export const externalOf = (cfg: AppConfig | null | undefined) => section(cfg?.externalControl, defaultSections.externalControl);

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/**
 * "Last checked: 2024-03-07 09:05" in local time, or "Not checked yet" while no check time is
 * stored (milliseconds since the epoch).
 */
export function lastCheckedText(t: Translate, lastCheckedAt: unknown): string {
  if (typeof lastCheckedAt !== 'number' || !Number.isFinite(lastCheckedAt)) return t('settings.update.neverChecked');
  const d = new Date(lastCheckedAt);
  if (Number.isNaN(d.getTime())) return t('settings.update.neverChecked');
  const time = `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return t('settings.update.lastChecked', { time });
}

/** The accent in force (an invalid one counts as the default) and whether it is not a preset. */
export function accentChoice(accent: unknown): { current: string; custom: boolean } {
  const current = normalizeAccent(accent) ?? DEFAULT_ACCENT;
  return { current, custom: !accentPresets.some((p) => p.color === current) };
}

export type LocalControlView = { kind: 'running'; address: string } | { kind: 'starting' } | { kind: 'none' };

/**
 * What the external control card shows under its switch: the address while the service runs,
 * a busy mark while it is enabled and neither running nor failed, nothing otherwise.
 */
export function localControlView(enabled: boolean, status: unknown): LocalControlView {
  if (!enabled) return { kind: 'none' };
  const s = status && typeof status === 'object' ? (status as Record<string, unknown>) : {};
  if (s.status === 'running') {
    const base = typeof s.baseUrl === 'string' ? s.baseUrl : '';
    return { kind: 'running', address: base.replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, '') };
  }
  if (s.status === 'error') return { kind: 'none' };
  return { kind: 'starting' };
}

type Deps = Pick<AppState, 'backend' | 'configStore' | 'updateConfig'>;

export function createSettingsActions(app: Deps) {
  const log = app.backend.log;

  const setUi = <K extends keyof UiSection>(key: K, value: UiSection[K]) =>
    app.updateConfig((cfg) => ({ ...cfg, ui: { ...uiOf(cfg), [key]: value } }));

  function setUiLanguage(value: string): void {
    if (has(languageChoices, value)) setUi('language', value);
  }

  function setTheme(value: string): void {
    if (has(themeOptions, value)) setUi('theme', value);
  }

  /** The colour as given: presets come from the list, the picker's value is normalised first. */
  function setAccent(color: string): void {
    setUi('accent', color);
  }

  function setUiScale(option: string): void {
    if (has(scaleOptions, option)) setUi('uiScale', option);
  }

  function setUiFont(name: string | null): void {
    setUi('uiFont', name);
  }

  function setCodeFont(name: string | null): void {
    setUi('codeFont', name);
  }

  function setAutoCheck(on: boolean): void {
    app.updateConfig((cfg) => ({ ...cfg, update: { ...updateOf(cfg), autoCheck: on === true } }));
  }

  function setUpdateFrequency(value: string): void {
    if (has(frequencyOptions, value)) app.updateConfig((cfg) => ({ ...cfg, update: { ...updateOf(cfg), frequency: value } }));
  }

  function setOrvoEnabled(on: boolean): void {
    app.updateConfig((cfg) => ({ ...cfg, externalControl: { ...externalOf(cfg), orvoEnabled: on === true } }));
  }

  function setControllerAutoShow(on: boolean): void {
    app.updateConfig((cfg) => withControllerAutoShow(cfg, on));
  }

  function setControllerDock(value: string): void {
    if (has(docks, value)) app.updateConfig((cfg) => withControllerDock(cfg, value));
  }

  function setCloseToTray(on: boolean): void {
    app.updateConfig((cfg) => ({ ...cfg, tray: { ...trayOf(cfg), closeToTray: on === true } }));
  }

  // Only the newest tray icon request may put its previous style back when it fails.
  let trayRequest = 0;

  /** Resolves when the shell has answered; a failure is reverted and logged, never rejected. */
  async function setTrayIconStyle(style: string): Promise<void> {
    const cfg = get(app.configStore);
    if (!cfg || !has(trayIconOptions, style)) return;
    const previous = trayOf(cfg).iconStyle;
    if (style === previous) return;
    const request = ++trayRequest;
    const write = (iconStyle: string) => app.updateConfig((c) => ({ ...c, tray: { ...trayOf(c), iconStyle } }));
    write(style);
    try {
      await app.backend.invoke('set_tray_icon_style', { style });
    } catch (e) {
      if (request !== trayRequest) return;
      write(previous);
      log('切换托盘图标失败，已恢复原样式', e);
    }
  }

  const openLocalControlDocs = () => app.backend.invoke('open_local_control_docs');
  const openOrvoProjectPage = () => app.backend.invoke('open_orvo_project_page');

  return {
    setUiLanguage,
    setTheme,
    setAccent,
    setUiScale,
    setUiFont,
    setCodeFont,
    setAutoCheck,
    setUpdateFrequency,
    setOrvoEnabled,
    setControllerAutoShow,
    setControllerDock,
    setCloseToTray,
    setTrayIconStyle,
    openLocalControlDocs,
    openOrvoProjectPage,
  };
}

export type SettingsActions = ReturnType<typeof createSettingsActions>;
