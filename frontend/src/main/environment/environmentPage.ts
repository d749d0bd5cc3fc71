// The Environment page's logic: what its status, update and channel rows say, and the actions
// behind the folder field, the re-check, the update check and the proxy list. The component
// only binds these; every outside text (paths, versions, addresses, error texts) stays text.
import { get, writable, type Readable } from 'svelte/store';
import type { AppConfig } from '../../shared/config';
import { errorText } from '../../shared/errors';
import type { Translate } from '../../shared/i18n';
import { shellOps } from '../../shared/ipc';
import type { ProxyList } from '../../shared/ipcTypes';
import { isPlainObject } from '../../shared/params/model';
import type { AppState } from '../state';

export interface EnvStatus {
  dir: string;
  dirHint: string;
  ready: boolean;
  missing: string[];
  isCustom: boolean;
}

export interface CompatStatus {
  status: string;
  installed: string;
  bestFit: string;
  direction: string;
}

export interface UpdateInfo {
  latest: string;
  bestFit: string;
  installed: string;
  state: string;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

export function readEnvStatus(v: unknown): EnvStatus | null {
  if (!isPlainObject(v)) return null;
  return {
    dir: str(v.dir),
    dirHint: str(v.dirHint),
    ready: v.ready === true,
    missing: Array.isArray(v.missing) ? v.missing.filter((m): m is string => typeof m === 'string') : [],
    isCustom: v.isCustom === true,
  };
}

export function readCompatStatus(v: unknown): CompatStatus | null {
  if (!isPlainObject(v)) return null;
  return { status: str(v.status), installed: str(v.installed), bestFit: str(v.bestFit), direction: str(v.direction) };
}

export function readUpdateInfo(v: unknown): UpdateInfo {
  const r = isPlainObject(v) ? v : {};
  return { latest: str(r.latest), bestFit: str(r.bestFit), installed: str(r.installed), state: str(r.state) };
}

export type Tone = 'ok' | 'warn';

export function missingText(t: Translate, env: EnvStatus): string {
  return env.missing.join(t('common.commaSeparator'));
}

/** The status pill: checking until the first status, then ready (with the version when known) or not ready. */
export function statusPill(t: Translate, env: EnvStatus | null, compat: CompatStatus | null): { tone: Tone; text: string } {
  if (!env) return { tone: 'warn', text: t('environment.checking') };
  if (!env.ready) return { tone: 'warn', text: t('environment.notReady', { missing: missingText(t, env) }) };
  if (!compat || compat.direction === 'unknown') return { tone: 'ok', text: t('environment.readyNoVersion') };
  return { tone: 'ok', text: t('environment.ready', { version: compat.installed }) };
}

/** The folder is ready but holds another scrcpy than the best fit. */
export function showsReason(env: EnvStatus | null, compat: CompatStatus | null): boolean {
  return env?.ready === true && compat !== null && compat.status !== 'ok';
}

export function directionKey(compat: CompatStatus | null): string | null {
  const d = compat?.direction;
  return d === 'older' || d === 'newer' || d === 'unknown' ? `environment.direction.${d}` : null;
}

/** The best-fit download is offered unless the folder already is ready with the best fit. */
export function offersBestFit(env: EnvStatus | null, compat: CompatStatus | null): boolean {
  return !(env?.ready === true && compat?.status === 'ok');
}

export type UpdateResult = { kind: 'info'; info: UpdateInfo } | { kind: 'error'; error: unknown };
export type LineTone = 'connected' | 'idle' | 'offline' | 'danger';

/** The update row's result line; an install failure takes its place. */
export function updateLine(
  t: Translate,
  result: UpdateResult | null,
  installError: unknown,
): { text: string; tone: LineTone } | null {
  if (installError !== null && installError !== undefined) return { text: errorText(t, installError), tone: 'danger' };
  if (!result) return null;
  if (result.kind === 'error') return { text: t('environment.updateFailed', { reason: errorText(t, result.error) }), tone: 'offline' };
  const { latest, installed, state } = result.info;
  switch (state) {
    case 'upToDate':
      return { text: t('environment.updateUpToDate', { version: latest }), tone: 'connected' };
    case 'updateAvailable':
      return { text: t('environment.updateAvailable', { latest, installed }), tone: 'idle' };
    case 'installedNewer':
      return { text: t('environment.updateInstalledNewer', { latest, installed }), tone: 'connected' };
    default:
      return { text: t('environment.updateNotInstalled', { latest }), tone: 'idle' };
  }
}

/** The value the folder field applies: the trimmed text, or null (the default folder) when empty. */
export function folderValue(field: string): string | null {
  const v = field.trim();
  return v === '' ? null : v;
}

export function showsApply(field: string, env: EnvStatus | null): boolean {
  return field.trim() !== (env?.dir ?? '');
}

type PageApp = Pick<
  AppState,
  'backend' | 'applyConfigReply' | 'refreshEnvironment' | 'applyProxyList' | 'showToast' | 'envStatus' | 'proxyListStore'
>;

export function createEnvironmentPage(app: PageApp, opts: { t: () => Translate }) {
  const { backend } = app;
  const t = () => opts.t();

  /** set_scrcpy_dir, then the reply and a fresh environment; a failed refresh is only logged. */
  async function applyScrcpyDir(path: string | null): Promise<void> {
    const reply = await backend.invoke<AppConfig>('set_scrcpy_dir', { path });
    app.applyConfigReply(reply);
    try {
      await app.refreshEnvironment();
    } catch (e) {
      backend.log('检测运行环境失败', e);
    }
  }

  // ---- folder ---------------------------------------------------------------------------
  const dirField = writable('');
  const dirEdited = writable(false);
  const dirApplying = writable(false);
  const dirError = writable<unknown>(null);

  /** The field shows the effective folder until the user edits it. */
  function followDir(env: EnvStatus | null): void {
    if (!get(dirEdited)) dirField.set(env?.dir ?? '');
  }
  const stopFollow = app.envStatus.subscribe((v) => followDir(readEnvStatus(v)));

  function typeDir(text: string): void {
    dirField.set(text);
    dirEdited.set(true);
    dirError.set(null);
  }

  async function applyDir(): Promise<void> {
    if (get(dirApplying)) return;
    const value = folderValue(get(dirField));
    dirApplying.set(true);
    dirError.set(null);
    try {
      await applyScrcpyDir(value);
      dirEdited.set(false);
      followDir(readEnvStatus(get(app.envStatus)));
      app.showToast('info', t()(value === null ? 'environment.dirRestored' : 'environment.dirChanged'));
    } catch (e) {
      dirError.set(e);
    } finally {
      dirApplying.set(false);
    }
  }

  function resetDir(): Promise<void> {
    typeDir('');
    return applyDir();
  }

  /** The folder picker; a chosen folder goes into the field and is applied. */
  async function chooseDir(): Promise<void> {
    let chosen: unknown;
    try {
      chosen = await backend.invoke(shellOps.openDialog, { title: t()('environment.chooseDirTitle') });
    } catch (e) {
      backend.log('打开目录选择器失败', e);
      return;
    }
    if (typeof chosen !== 'string' || chosen === '') return;
    typeDir(chosen);
    await applyDir();
  }

  async function openDir(): Promise<void> {
    try {
      await backend.invoke('open_scrcpy_dir');
      app.showToast('info', t()('environment.dirOpened'));
    } catch (e) {
      backend.log('打开运行环境目录失败', e);
      app.showToast('error', t()('environment.dirOpenFailed'), 6000);
    }
  }

  // ---- status ---------------------------------------------------------------------------
  const rechecking = writable(false);

  async function recheck(): Promise<void> {
    if (get(rechecking)) return;
    rechecking.set(true);
    try {
      await app.refreshEnvironment();
      const env = readEnvStatus(get(app.envStatus));
      if (env?.ready) app.showToast('info', t()('environment.rechecked'));
      else app.showToast('info', t()('environment.stillMissing', { missing: env ? missingText(t(), env) : '' }));
    } catch (e) {
      backend.log('重新检测失败', e);
      app.showToast('error', t()('environment.recheckFailed'), 6000);
    } finally {
      rechecking.set(false);
    }
  }

  // ---- update check ---------------------------------------------------------------------
  const checkingUpdate = writable(false);
  const updateResult = writable<UpdateResult | null>(null);

  async function checkUpdate(): Promise<void> {
    if (get(checkingUpdate)) return;
    checkingUpdate.set(true);
    updateResult.set(null);
    try {
      updateResult.set({ kind: 'info', info: readUpdateInfo(await backend.invoke('check_update')) });
    } catch (e) {
      updateResult.set({ kind: 'error', error: e });
    } finally {
      checkingUpdate.set(false);
    }
  }

  // ---- proxies --------------------------------------------------------------------------
  const proxyField = writable('');
  const proxyError = writable<unknown>(null);

  async function addProxy(): Promise<void> {
    const url = get(proxyField);
    if (url.trim() === '') return;
    proxyError.set(null);
    try {
      app.applyProxyList(await backend.invoke<ProxyList>('add_proxy_address', { url }));
      proxyField.set('');
      app.showToast('info', t()('environment.proxyAdded'));
    } catch (e) {
      proxyError.set(e);
    }
  }

  async function removeProxy(url: string): Promise<void> {
    proxyError.set(null);
    try {
      app.applyProxyList(await backend.invoke<ProxyList>('remove_proxy_address', { url }));
      app.showToast('info', t()('environment.proxyRemoved'));
    } catch (e) {
      proxyError.set(e);
    }
  }

  return {
    applyScrcpyDir,
    dirField: dirField as Readable<string>,
    dirEdited: dirEdited as Readable<boolean>,
    dirApplying: dirApplying as Readable<boolean>,
    dirError: dirError as Readable<unknown>,
    typeDir,
    applyDir,
    resetDir,
    chooseDir,
    openDir,
    rechecking: rechecking as Readable<boolean>,
    recheck,
    checkingUpdate: checkingUpdate as Readable<boolean>,
    updateResult: updateResult as Readable<UpdateResult | null>,
    checkUpdate,
    proxyField,
    proxyError: proxyError as Readable<unknown>,
    addProxy,
    removeProxy,
    stop: stopFollow,
  };
}

export type EnvironmentPageState = ReturnType<typeof createEnvironmentPage>;

/** The first-run guide: a status exists, the folder is not ready, and the guide was not closed in this run. */
export function showsGuide(env: EnvStatus | null, dismissed: boolean): boolean {
  return env !== null && !env.ready && !dismissed;
}
