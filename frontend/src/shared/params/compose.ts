// The scrcpy argument composer: walks the fields in a fixed order, emits an option only when
// its value says something, leaves out most invalid fields, splits the custom arguments into
// tokens and lets the options the user set for the device (or app) win over the same options
// from the global values or the custom arguments. The back end's parameter builder must give
// the same lists: both are checked against tests/fixtures/composer_cases.json.
import { isPlainObject, type ErrorMap } from './model';
import type { GroupValues, ParamObject } from './schema';

export interface ArgEntry {
  ref: string;
  text: string;
}

export interface ScrcpyCommand {
  bin: 'scrcpy';
  serial: string;
  args: string[];
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const PREFIXED = /^0(?:[xX][0-9a-fA-F]+|[oO][0-7]+|[bB][01]+)$/;

export function text(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (Array.isArray(v)) return v.map((x) => (x === undefined || x === null ? '' : String(x))).join(',').trim();
  return String(v).trim();
}

export function num(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  const s = text(v);
  if (s === '') return 0;
  if (!DECIMAL.test(s) && !PREFIXED.test(s)) return 0;
  const n = Number(s);
  return Number.isFinite(n) ? n : 0;
}

const on = (v: unknown): boolean => v === true;

/**
 * Shortest decimal form (8, 1.5, 0.0000001, 1000000000000000000000): the digits of the
 * shortest round-trip text, but never exponent notation, which scrcpy's option parsers reject.
 * Beware: String() switches to exponents below 1e-6 and from 1e21 on, and fields without a
 * maximum (the time limit) or with a tiny positive value (the frame rate) reach those ranges.
 */
export function numText(n: number): string {
  const s = String(n);
  const e = s.indexOf('e');
  if (e < 0) return s;
  const negative = s.startsWith('-');
  const mantissa = s.slice(negative ? 1 : 0, e);
  const exponent = Number(s.slice(e + 1));
  const dot = mantissa.indexOf('.');
  const digits = dot < 0 ? mantissa : mantissa.slice(0, dot) + mantissa.slice(dot + 1);
  // Position of the decimal point within `digits` once the exponent is applied.
  const point = (dot < 0 ? mantissa.length : dot) + exponent;
  let out: string;
  if (point <= 0) out = '0.' + '0'.repeat(-point) + digits;
  else if (point >= digits.length) out = digits + '0'.repeat(point - digits.length);
  else out = digits.slice(0, point) + '.' + digits.slice(point);
  return (negative ? '-' : '') + out;
}

/** The option name of an argument text, with -b and -m mapped to their long names. */
export function flagOf(arg: string): string | null {
  const word = arg.trim().split(/\s+/)[0] ?? '';
  if (!/^--?[A-Za-z]/.test(word)) return null;
  const name = word.split('=')[0];
  if (name === '-b') return '--video-bit-rate';
  if (name === '-m') return '--max-size';
  return name;
}

export function tokenizeCustomArgs(input: string): string[] {
  const tokens: string[] = [];
  let current = '';
  let quoted = false;
  let quote: string | null = null;
  for (const ch of input) {
    if (quote !== null) {
      if (ch === quote) quote = null;
      else current += ch;
    } else if (ch === "'" || ch === '"') {
      quote = ch;
      quoted = true;
    } else if (/\s/.test(ch)) {
      if (current !== '' || quoted) tokens.push(current);
      current = '';
      quoted = false;
    } else {
      current += ch;
    }
  }
  if (current !== '' || quoted) tokens.push(current);
  return tokens;
}

function errorRefs(errors: ErrorMap | Set<string> | Iterable<string> | null | undefined): Set<string> {
  if (!errors) return new Set();
  if (errors instanceof Set) return errors;
  if (Symbol.iterator in Object(errors) && !isPlainObject(errors)) return new Set(errors as Iterable<string>);
  return new Set(Object.keys(errors as ErrorMap));
}

function groupOf(params: ParamObject, g: string): GroupValues {
  const v = params[g];
  return isPlainObject(v) ? (v as GroupValues) : {};
}

/** The entry list before the priority pass. */
export function composeEntries(params: ParamObject, errors?: ErrorMap | Set<string> | Iterable<string> | null): ArgEntry[] {
  const bad = errorRefs(errors);
  const out: ArgEntry[] = [];
  const src = groupOf(params, 'source');
  const video = groupOf(params, 'video');
  const audio = groupOf(params, 'audio');
  const control = groupOf(params, 'control');
  const record = groupOf(params, 'record');
  const win = groupOf(params, 'window');
  const apps = groupOf(params, 'apps');
  const adv = groupOf(params, 'advanced');
  const all: Record<string, GroupValues> = { source: src, video, audio, control, record, window: win, apps, advanced: adv };

  const val = (ref: string): unknown => {
    const [g, k] = ref.split('.');
    return all[g]?.[k];
  };
  const valid = (ref: string) => !bad.has(ref);
  const push = (ref: string, t: string) => out.push({ ref, text: t });
  // Emits "{prefix}{text}" when the text is non-empty and not one of `skip`.
  const textRow = (ref: string, prefix: string, opts: { checkValid?: boolean; skip?: string[]; extra?: boolean } = {}) => {
    const t = text(val(ref));
    if (t === '' || (opts.skip ?? []).includes(t)) return;
    if (opts.checkValid && !valid(ref)) return;
    if (opts.extra === false) return;
    push(ref, prefix + t);
  };
  const numRow = (ref: string, make: (n: string) => string, opts: { skip?: number[]; extra?: boolean } = {}) => {
    const n = num(val(ref));
    if (!(n > 0) || (opts.skip ?? []).includes(n) || !valid(ref) || opts.extra === false) return;
    push(ref, make(numText(n)));
  };
  const flagRow = (ref: string, flag: string, extra = true) => {
    if (on(val(ref)) && extra) push(ref, flag);
  };

  const camera = text(src.videoSource) === 'camera';
  const flex = !camera && text(src.displayMode) === 'flex';

  textRow('video.videoCodec', '--video-codec=', { checkValid: true });
  textRow('video.videoEncoder', '--video-encoder=', { checkValid: true });
  {
    const t = text(video.hwdec);
    if (t !== '' && valid('video.hwdec') && (t === 'disabled' || !on(record.noWindow))) push('video.hwdec', `--hwdec=${t}`);
  }
  numRow('video.bitrate', (n) => `-b ${n}M`);
  numRow('video.maxSize', (n) => `-m ${n}`);
  numRow('video.maxFps', (n) => `--max-fps=${n}`);
  textRow('video.crop', '--crop=', { checkValid: true, extra: !flex });
  textRow('video.angle', '--angle=', { skip: ['0'] });
  textRow('video.renderFit', '--render-fit=', { checkValid: true, skip: ['letterbox'] });
  numRow('video.videoBuffer', (n) => `--video-buffer=${n}`);

  // Source block.
  if (camera) {
    push('source.videoSource', '--video-source=camera');
    textRow('source.cameraFacing', '--camera-facing=');
    textRow('source.cameraSize', '--camera-size=', { checkValid: true });
    numRow('source.cameraFps', (n) => `--camera-fps=${n}`);
    numRow('source.cameraZoom', (n) => `--camera-zoom=${n}`, { skip: [1] });
    flagRow('source.cameraTorch', '--camera-torch');
  } else if (text(src.displayMode) === 'new' || flex) {
    const res = valid('source.newDisplayRes') ? text(src.newDisplayRes) : '';
    const dpi = valid('source.newDisplayDpi') ? text(src.newDisplayDpi) : '';
    const displaySpec = res + (dpi !== '' ? `/${dpi}` : '');
    push('source.displayMode', displaySpec !== '' ? `--new-display=${displaySpec}` : '--new-display');
    flagRow('source.noVdDestroy', '--no-vd-destroy-content');
    if (flex) push('source.displayMode', '--flex-display');
  } else {
    numRow('source.displayId', (n) => `--display-id=${n}`);
  }

  if (!camera && (text(src.displayMode) === 'new' || flex || num(src.displayId) > 0)) {
    const policy = valid('source.displayImePolicy') ? text(src.displayImePolicy) : '';
    if (policy !== '') push('source.displayImePolicy', `--display-ime-policy=${policy}`);
  }

  if (on(audio.audioOff)) {
    push('audio.audioOff', '--no-audio');
  } else {
    textRow('audio.audioSource', '--audio-source=', { skip: ['output'] });
    textRow('audio.audioCodec', '--audio-codec=', { skip: ['opus'] });
    textRow('audio.audioEncoder', '--audio-encoder=', { checkValid: true });
    flagRow('audio.audioDup', '--audio-dup');
    numRow('audio.audioBitrate', (n) => `--audio-bit-rate=${n}K`);
    numRow('audio.audioBuffer', (n) => `--audio-buffer=${n}`, { skip: [50] });
    numRow('audio.audioOutBuffer', (n) => `--audio-output-buffer=${n}`, { skip: [10] });
  }

  flagRow('control.noControl', '--no-control', !flex);
  textRow('control.keyboard', '--keyboard=', { skip: ['sdk'] });
  flagRow('control.noKeyRepeat', '--no-key-repeat');
  textRow('control.mouse', '--mouse=', { skip: ['sdk'] });
  textRow('control.gamepad', '--gamepad=', { skip: ['disabled'] });
  if (Array.isArray(control.shortMod)) {
    const mods = control.shortMod.map((m) => text(m)).filter((m) => m !== '');
    if (mods.length > 0) push('control.shortMod', `--shortcut-mod=${mods.join(',')}`);
  }
  flagRow('control.showTouches', '--show-touches');
  flagRow('control.turnScreenOff', '--turn-screen-off', !camera);
  numRow('control.screenOffTimeout', (n) => `--screen-off-timeout=${n}`);
  flagRow('control.stayAwake', '--stay-awake');
  flagRow('control.keepActive', '--keep-active');
  flagRow('control.powerOffOnClose', '--power-off-on-close');
  flagRow('control.clipboardOff', '--no-clipboard-autosync');

  textRow('record.recordPath', '--record=', { extra: on(record.recordOn) });
  textRow('record.recordFormat', '--record-format=', { extra: on(record.recordOn) });
  textRow('record.recordOrientation', '--record-orientation=', { skip: ['0'] });
  flagRow('record.noWindow', '--no-window');
  numRow('record.timeLimit', (n) => `--time-limit=${n}`);
  textRow('record.pauseOnExit', '--pause-on-exit=', { skip: ['false'] });

  textRow('window.windowTitle', '--window-title=');
  flagRow('window.borderless', '--window-borderless');
  flagRow('window.fullscreen', '--fullscreen');
  flagRow('window.alwaysOnTop', '--always-on-top');
  flagRow('window.aspectLockOff', '--no-window-aspect-ratio-lock');
  textRow('window.bgColor', '--background-color=', { skip: ['#222222'] });
  numRow('window.windowWidth', (n) => `--window-width=${n}`, { extra: !flex });
  numRow('window.windowHeight', (n) => `--window-height=${n}`, { extra: !flex });
  numRow('window.windowX', (n) => `--window-x=${n}`);
  numRow('window.windowY', (n) => `--window-y=${n}`);

  textRow('apps.startApp', '--start-app=');

  textRow('advanced.verbosity', '--verbosity=', { skip: ['info'] });
  flagRow('advanced.printFps', '--print-fps');
  flagRow('advanced.cleanupOff', '--no-cleanup');
  textRow('advanced.port', '--port=', { checkValid: true, skip: ['27183:27199'] });
  textRow('advanced.tunnelHost', '--tunnel-host=', { checkValid: true, skip: ['localhost'] });
  {
    const t = text(adv.customArgs);
    if (t !== '' && valid('advanced.customArgs')) {
      for (const token of tokenizeCustomArgs(t)) push('advanced.customArgs', token);
    }
  }
  return out;
}

/** Options set at the device (or app) level win over the same options from elsewhere. */
export function applyPriority(entries: ArgEntry[], priority: Set<string> | Iterable<string> | null | undefined): string[] {
  const prio = priority instanceof Set ? priority : new Set(priority ?? []);
  if (prio.size === 0) return entries.map((e) => e.text);
  const winning = new Set<string>();
  for (const e of entries) {
    if (!prio.has(e.ref)) continue;
    const f = flagOf(e.text);
    if (f) winning.add(f);
  }
  const kept: string[] = [];
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i];
    const f = flagOf(e.text);
    if (prio.has(e.ref) || f === null || !winning.has(f)) {
      kept.push(e.text);
      continue;
    }
    // Dropped. A custom option's separate value token goes with it.
    const next = entries[i + 1];
    if (e.ref === 'advanced.customArgs' && next && next.ref === 'advanced.customArgs' && flagOf(next.text) === null) i++;
  }
  return kept;
}

export function composeArgs(
  params: ParamObject,
  errors?: ErrorMap | Set<string> | Iterable<string> | null,
  priority?: Set<string> | Iterable<string> | null,
): string[] {
  return applyPriority(composeEntries(params, errors), priority);
}

export function scrcpyCommand(
  connectionId: string,
  params: ParamObject,
  errors?: ErrorMap | Set<string> | Iterable<string> | null,
  priority?: Set<string> | Iterable<string> | null,
): ScrcpyCommand {
  return { bin: 'scrcpy', serial: connectionId, args: composeArgs(params, errors, priority) };
}

/** One line, no quoting: an argument holding a space shows as two words. */
export function commandPreview(cmd: ScrcpyCommand): string {
  return [cmd.bin, '-s', cmd.serial, ...cmd.args].join(' ');
}
