// The log part of the panel: how long the application keeps its log files, opening their
// folder, and the scrcpy run-log options (three fields of the global `advanced` group).
import { get, type Readable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import type { Backend } from '../../shared/backend';
import type { Translate } from '../../shared/i18n';
import type { ParamError } from '../../shared/params/model';
import { findParamField, type ParamField } from '../../shared/params/schema';

export type Retention = '7d' | '30d' | 'forever';

export const retentionOptions: { value: Retention; labelKey: string }[] = [
  { value: '7d', labelKey: 'settings.log.retain7' },
  { value: '30d', labelKey: 'settings.log.retain30' },
  { value: 'forever', labelKey: 'settings.log.retainForever' },
];

/** The configured retention; anything unknown reads as the default, seven days. */
export function retentionOf(config: AppConfig | null | undefined): Retention {
  const v = config?.logging?.retention;
  return v === '30d' || v === 'forever' ? v : '7d';
}

export interface LogDeps {
  backend: Pick<Backend, 'invoke' | 'log'>;
  configStore: Readable<AppConfig | null>;
  updateConfig: (fn: (cfg: AppConfig) => AppConfig) => void;
  showToast: (kind: 'error' | 'info', text: string, duration?: number) => void;
  t: Translate;
}

/** Choosing another retention saves it (the back end applies it after the save); the current one does nothing. */
export function setRetention(deps: Pick<LogDeps, 'configStore' | 'updateConfig'>, value: Retention): void {
  const cfg = get(deps.configStore);
  if (!cfg || retentionOf(cfg) === value) return;
  deps.updateConfig((c) => ({ ...c, logging: { ...(c.logging ?? {}), retention: value } }));
}

export async function openLogDir(deps: LogDeps): Promise<void> {
  try {
    await deps.backend.invoke('open_log_dir');
    deps.showToast('info', deps.t('settings.log.dirOpened'));
  } catch (e) {
    deps.backend.log('打开日志目录失败', e);
    deps.showToast('error', deps.t('settings.log.dirFailed'), 6000);
  }
}

/** The run-log card's fields, in order. */
export const runLogFields: ParamField[] = ['verbosity', 'printFps', 'cleanupOff'].map((key) => {
  const field = findParamField('advanced', key);
  if (!field) throw new Error(`advanced.${key} is missing from the parameter schema`);
  return field;
});

/** What the run-log card hands the field renderer for each of its fields. */
export interface RunLogFieldProps {
  field: ParamField;
  value: unknown;
  error: ParamError | null;
  onchange: (value: unknown) => void;
}
