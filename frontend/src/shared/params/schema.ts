// The scrcpy parameter schema: eight pages of cards of fields, and the built-in defaults.
// A field is addressed by "group.key". Labels that are scrcpy options stay untranslated.

export type GroupKey = 'source' | 'video' | 'audio' | 'control' | 'record' | 'window' | 'apps' | 'advanced';
export type FieldType = 'segmented' | 'number' | 'range' | 'text' | 'select' | 'toggle' | 'chips' | 'textarea';
export type GroupValues = Record<string, unknown>;
export type ParamObject = Record<string, unknown>;

export interface ParamOption {
  label?: string;
  labelKey?: string;
  value: string;
}

export interface ParamField {
  key: string;
  label?: string;
  labelKey?: string;
  type: FieldType;
  options?: ParamOption[];
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  autoZeroKey?: string;
  placeholder?: string;
  hintKey?: string;
  detailKeys: string[];
  showWhen?: (values: GroupValues) => boolean;
}

export interface ParamCard {
  titleKey: string;
  fields: ParamField[];
  showWhen?: (values: GroupValues) => boolean;
  span2?: boolean;
}

export interface ParamPage {
  key: GroupKey;
  titleKey: string;
  subtitleKey: string;
  cards: ParamCard[];
}

export const GROUP_KEYS: readonly GroupKey[] = ['source', 'video', 'audio', 'control', 'record', 'window', 'apps', 'advanced'];

const auto = (): ParamOption => ({ labelKey: 'common.auto', value: '' });
const opts = (...values: string[]): ParamOption[] => values.map((value) => ({ value }));

interface FieldSpec extends Omit<ParamField, 'detailKeys' | 'hintKey'> {
  details: number;
  hint?: boolean;
}

function fields(group: GroupKey, specs: FieldSpec[]): ParamField[] {
  return specs.map(({ details, hint, ...f }) => {
    const field: ParamField = {
      ...f,
      detailKeys: Array.from({ length: details }, (_, i) => `param.${group}.${f.key}.detail${i + 1}`),
    };
    if (hint) field.hintKey = `param.${group}.${f.key}.hint`;
    return field;
  });
}

const str = (v: unknown): string => (v === undefined || v === null ? '' : String(v)).trim();
const isCamera = (v: GroupValues) => str(v.videoSource) === 'camera';
const modeOf = (v: GroupValues) => str(v.displayMode);

function numberOf(v: unknown): number {
  if (typeof v === 'number') return v;
  const s = str(v);
  if (s === '') return 0;
  const n = Number(s);
  return Number.isFinite(n) ? n : 0;
}

export const paramPages: readonly ParamPage[] = [
  {
    key: 'source',
    titleKey: 'param.source.title',
    subtitleKey: 'param.source.subtitle',
    cards: [
      {
        titleKey: 'param.source.origin.title',
        fields: fields('source', [
          {
            key: 'videoSource',
            label: '--video-source',
            type: 'segmented',
            options: [
              { value: 'display', labelKey: 'param.source.videoSource.opt.display' },
              { value: 'camera', labelKey: 'param.source.videoSource.opt.camera' },
            ],
            details: 2,
          },
          {
            key: 'displayMode',
            labelKey: 'param.source.displayMode.label',
            type: 'segmented',
            options: [
              { value: 'main', labelKey: 'param.source.displayMode.opt.main' },
              { value: 'new', labelKey: 'param.source.displayMode.opt.new' },
              { value: 'flex', label: 'Flex Display' },
            ],
            hint: true,
            details: 2,
            showWhen: (v) => !isCamera(v),
          },
          {
            key: 'displayId',
            label: '--display-id',
            type: 'number',
            min: 0,
            max: 9999,
            hint: true,
            details: 2,
            showWhen: (v) => !isCamera(v) && modeOf(v) === 'main',
          },
          {
            key: 'displayImePolicy',
            labelKey: 'param.source.displayImePolicy.label',
            type: 'select',
            options: [
              { value: '', labelKey: 'param.source.displayImePolicy.opt.auto' },
              { value: 'local', labelKey: 'param.source.displayImePolicy.opt.local' },
              { value: 'fallback', labelKey: 'param.source.displayImePolicy.opt.fallback' },
              { value: 'hide', labelKey: 'param.source.displayImePolicy.opt.hide' },
            ],
            hint: true,
            details: 2,
            showWhen: (v) =>
              !isCamera(v) && (modeOf(v) === 'new' || modeOf(v) === 'flex' || numberOf(v.displayId) > 0),
          },
        ]),
      },
      {
        titleKey: 'param.source.virtual.title',
        showWhen: (v) => !isCamera(v) && (modeOf(v) === 'new' || modeOf(v) === 'flex'),
        fields: fields('source', [
          { key: 'newDisplayRes', label: '--new-display', type: 'text', placeholder: '1920x1080', hint: true, details: 2 },
          {
            key: 'newDisplayDpi',
            labelKey: 'param.source.newDisplayDpi.label',
            type: 'number',
            min: 72,
            max: 1000,
            hint: true,
            details: 2,
          },
          { key: 'noVdDestroy', label: '--no-vd-destroy-content', type: 'toggle', hint: true, details: 2 },
        ]),
      },
      {
        titleKey: 'param.source.camera.title',
        showWhen: (v) => isCamera(v),
        fields: fields('source', [
          { key: 'cameraFacing', label: '--camera-facing', type: 'select', options: [auto(), ...opts('front', 'back', 'external')], details: 2 },
          { key: 'cameraSize', label: '--camera-size', type: 'text', placeholder: '1920x1080', hint: true, details: 2 },
          { key: 'cameraFps', label: '--camera-fps', type: 'number', min: 1, max: 240, placeholder: '30', hint: true, details: 2 },
          { key: 'cameraZoom', label: '--camera-zoom', type: 'number', min: 0.1, max: 10, step: 0.1, details: 2 },
          { key: 'cameraTorch', label: '--camera-torch', type: 'toggle', hint: true, details: 2 },
        ]),
      },
    ],
  },
  {
    key: 'video',
    titleKey: 'param.video.title',
    subtitleKey: 'param.video.subtitle',
    cards: [
      {
        titleKey: 'param.video.codec.title',
        fields: fields('video', [
          { key: 'videoCodec', label: '--video-codec', type: 'select', options: [auto(), ...opts('h264', 'h265', 'av1', 'vp8', 'vp9')], details: 2 },
          { key: 'maxSize', label: '--max-size', type: 'range', min: 0, max: 2560, step: 64, unit: 'px', autoZeroKey: 'common.auto', details: 2 },
          { key: 'bitrate', label: '--video-bit-rate', type: 'range', min: 0, max: 64, step: 1, unit: 'Mbps', autoZeroKey: 'common.auto', details: 2 },
          { key: 'maxFps', label: '--max-fps', type: 'range', min: 0, max: 240, step: 1, autoZeroKey: 'common.unlimited', details: 2 },
          { key: 'videoEncoder', label: '--video-encoder', type: 'text', placeholder: 'OMX.qcom.video.encoder.avc', hint: true, details: 2 },
          { key: 'hwdec', label: '--hwdec', type: 'select', options: [auto(), ...opts('disabled', 'vaapi', 'd3d11va')], hint: true, details: 4 },
        ]),
      },
      {
        titleKey: 'param.video.fit.title',
        fields: fields('video', [
          { key: 'crop', label: '--crop W:H:X:Y', type: 'text', placeholder: '1224:1440:0:0', details: 3 },
          { key: 'angle', label: '--angle', type: 'segmented', options: opts('0', '90', '180', '270'), details: 2 },
          { key: 'renderFit', label: '--render-fit', type: 'select', options: opts('letterbox', 'stretched', 'unscaled'), details: 2 },
          { key: 'videoBuffer', label: '--video-buffer', type: 'number', min: 0, max: 60000, hint: true, details: 2 },
        ]),
      },
    ],
  },
  {
    key: 'audio',
    titleKey: 'param.audio.title',
    subtitleKey: 'param.audio.subtitle',
    cards: [
      {
        titleKey: 'param.audio.forward.title',
        fields: fields('audio', [
          { key: 'audioOff', label: '--no-audio', type: 'toggle', hint: true, details: 2 },
          {
            key: 'audioSource',
            label: '--audio-source',
            type: 'select',
            options: opts('output', 'playback', 'mic', 'mic-unprocessed', 'mic-camcorder', 'mic-voice-communication', 'voice-call', 'voice-performance'),
            details: 3,
          },
          { key: 'audioCodec', label: '--audio-codec', type: 'select', options: opts('opus', 'aac', 'flac', 'raw'), details: 1 },
          { key: 'audioDup', label: '--audio-dup', type: 'toggle', hint: true, details: 2 },
          { key: 'audioEncoder', label: '--audio-encoder', type: 'text', placeholder: 'c2.android.opus.encoder', hint: true, details: 2 },
        ]),
      },
      {
        titleKey: 'param.audio.rate.title',
        fields: fields('audio', [
          { key: 'audioBitrate', label: '--audio-bit-rate', type: 'range', min: 0, max: 512, step: 32, unit: 'Kbps', autoZeroKey: 'common.auto', details: 2 },
          { key: 'audioBuffer', label: '--audio-buffer', type: 'number', min: 0, max: 10000, hint: true, details: 2 },
          { key: 'audioOutBuffer', label: '--audio-output-buffer', type: 'number', min: 0, max: 10000, hint: true, details: 2 },
        ]),
      },
    ],
  },
  {
    key: 'control',
    titleKey: 'param.control.title',
    subtitleKey: 'param.control.subtitle',
    cards: [
      {
        titleKey: 'param.control.input.title',
        fields: fields('control', [
          { key: 'noControl', label: '--no-control', type: 'toggle', hint: true, details: 2 },
          { key: 'keyboard', label: '--keyboard', type: 'select', options: opts('uhid', 'sdk', 'aoa', 'disabled'), details: 3 },
          { key: 'mouse', label: '--mouse', type: 'select', options: opts('uhid', 'sdk', 'aoa', 'disabled'), details: 3 },
          { key: 'gamepad', label: '--gamepad', type: 'select', options: opts('uhid', 'aoa', 'disabled'), details: 2 },
          { key: 'shortMod', label: '--shortcut-mod', type: 'chips', options: opts('lalt', 'lsuper', 'lctrl', 'rctrl', 'ralt', 'rsuper'), details: 2 },
          { key: 'noKeyRepeat', label: '--no-key-repeat', type: 'toggle', hint: true, details: 2 },
        ]),
      },
      {
        titleKey: 'param.control.screen.title',
        fields: fields('control', [
          { key: 'showTouches', label: '--show-touches', type: 'toggle', hint: true, details: 2 },
          { key: 'turnScreenOff', label: '--turn-screen-off', type: 'toggle', hint: true, details: 2 },
          { key: 'stayAwake', label: '--stay-awake', type: 'toggle', hint: true, details: 2 },
          { key: 'keepActive', label: '--keep-active', type: 'toggle', hint: true, details: 2 },
          { key: 'powerOffOnClose', label: '--power-off-on-close', type: 'toggle', hint: true, details: 1 },
          { key: 'clipboardOff', label: '--no-clipboard-autosync', type: 'toggle', hint: true, details: 2 },
          { key: 'screenOffTimeout', label: '--screen-off-timeout', type: 'number', min: 0, max: 86400, hint: true, details: 1 },
        ]),
      },
    ],
  },
  {
    key: 'record',
    titleKey: 'param.record.title',
    subtitleKey: 'param.record.subtitle',
    cards: [
      {
        titleKey: 'param.record.settings.title',
        fields: fields('record', [
          { key: 'recordOn', label: '--record', type: 'toggle', hint: true, details: 2 },
          { key: 'recordPath', labelKey: 'param.record.recordPath.label', type: 'text', placeholder: 'D:/Recordings/session.mp4', details: 2 },
          { key: 'recordFormat', label: '--record-format', type: 'select', options: opts('mp4', 'mkv', 'm4a', 'mka', 'opus', 'aac', 'flac', 'wav'), details: 2 },
          { key: 'recordOrientation', label: '--record-orientation', type: 'segmented', options: opts('0', '90', '180', '270'), details: 2 },
        ]),
      },
      {
        titleKey: 'param.record.headless.title',
        fields: fields('record', [
          { key: 'noWindow', label: '--no-window', type: 'toggle', hint: true, details: 2 },
          { key: 'timeLimit', label: '--time-limit', type: 'number', min: 0, autoZeroKey: 'common.noTimeLimit', hint: true, details: 1 },
          { key: 'pauseOnExit', label: '--pause-on-exit', type: 'select', options: opts('false', 'true', 'if-error'), details: 2 },
        ]),
      },
    ],
  },
  {
    key: 'window',
    titleKey: 'param.window.title',
    subtitleKey: 'param.window.subtitle',
    cards: [
      {
        titleKey: 'param.window.appearance.title',
        fields: fields('window', [
          { key: 'windowTitle', label: '--window-title', type: 'text', hint: true, details: 1 },
          { key: 'borderless', label: '--window-borderless', type: 'toggle', hint: true, details: 2 },
          { key: 'fullscreen', label: '--fullscreen', type: 'toggle', hint: true, details: 1 },
          { key: 'alwaysOnTop', label: '--always-on-top', type: 'toggle', hint: true, details: 1 },
          { key: 'aspectLockOff', label: '--no-window-aspect-ratio-lock', type: 'toggle', hint: true, details: 2 },
          { key: 'bgColor', label: '--background-color', type: 'text', details: 2 },
        ]),
      },
      {
        titleKey: 'param.window.geometry.title',
        fields: fields('window', [
          { key: 'windowWidth', label: '--window-width', type: 'number', min: 0, max: 16384, hint: true, details: 2 },
          { key: 'windowHeight', label: '--window-height', type: 'number', min: 0, max: 16384, hint: true, details: 2 },
          { key: 'windowX', label: '--window-x', type: 'number', min: 0, max: 32767, hint: true, details: 2 },
          { key: 'windowY', label: '--window-y', type: 'number', min: 0, max: 32767, hint: true, details: 2 },
        ]),
      },
    ],
  },
  {
    key: 'apps',
    titleKey: 'param.apps.title',
    subtitleKey: 'param.apps.subtitle',
    cards: [
      {
        titleKey: 'param.apps.launch.title',
        fields: fields('apps', [
          {
            key: 'startApp',
            label: '--start-app',
            type: 'text',
            placeholder: 'org.mozilla.firefox  /  ?firefox  /  +org.mozilla.firefox',
            hint: true,
            details: 2,
          },
        ]),
      },
    ],
  },
  {
    key: 'advanced',
    titleKey: 'param.advanced.title',
    subtitleKey: 'param.advanced.subtitle',
    cards: [
      {
        titleKey: 'param.advanced.custom.title',
        span2: true,
        fields: fields('advanced', [
          {
            key: 'customArgs',
            labelKey: 'param.advanced.customArgs.label',
            type: 'textarea',
            placeholder: '--keyboard=uhid --video-codec=h265',
            hint: true,
            details: 3,
          },
        ]),
      },
      {
        titleKey: 'param.advanced.runLog.title',
        fields: fields('advanced', [
          { key: 'verbosity', label: '--verbosity', type: 'select', options: opts('info', 'debug', 'verbose', 'warn', 'error'), details: 2 },
          { key: 'printFps', label: '--print-fps', type: 'toggle', hint: true, details: 1 },
          { key: 'cleanupOff', label: '--no-cleanup', type: 'toggle', hint: true, details: 2 },
        ]),
      },
      {
        titleKey: 'param.advanced.network.title',
        fields: fields('advanced', [
          { key: 'port', label: '--port', type: 'text', placeholder: '27183:27199', hint: true, details: 2 },
          { key: 'tunnelHost', label: '--tunnel-host', type: 'text', placeholder: 'localhost', details: 3 },
        ]),
      },
    ],
  },
];

/** The pages the generic parameter page looks a group up in (all but `advanced`). */
export const genericParamPages: readonly ParamPage[] = paramPages.slice(0, 7);

export function findParamPage(group: string): ParamPage | undefined {
  return paramPages.find((p) => p.key === group);
}

export function findParamField(group: string, key: string): ParamField | undefined {
  const page = findParamPage(group);
  if (!page) return undefined;
  for (const card of page.cards) {
    const f = card.fields.find((x) => x.key === key);
    if (f) return f;
  }
  return undefined;
}

/** Built-in defaults; groups in the order video, source, audio, control, record, window, apps, advanced. */
export function builtinDefaults(): ParamObject {
  return {
    video: {
      videoCodec: '',
      maxSize: 0,
      bitrate: 0,
      maxFps: 0,
      videoEncoder: '',
      hwdec: '',
      crop: '',
      angle: '0',
      renderFit: 'letterbox',
      videoBuffer: 0,
    },
    source: {
      videoSource: 'display',
      displayMode: 'main',
      displayId: 0,
      newDisplayRes: '',
      newDisplayDpi: '',
      noVdDestroy: true,
      cameraFacing: '',
      cameraSize: '',
      cameraFps: '',
      cameraZoom: 1,
      cameraTorch: false,
    },
    audio: {
      audioOff: true,
      audioSource: 'output',
      audioCodec: 'opus',
      audioDup: false,
      audioEncoder: '',
      audioBitrate: 0,
      audioBuffer: 50,
      audioOutBuffer: 10,
    },
    control: {
      noControl: false,
      keyboard: 'sdk',
      mouse: 'sdk',
      gamepad: 'disabled',
      shortMod: [],
      noKeyRepeat: false,
      showTouches: false,
      turnScreenOff: false,
      stayAwake: false,
      keepActive: false,
      powerOffOnClose: false,
      clipboardOff: false,
      screenOffTimeout: 0,
    },
    record: {
      recordOn: false,
      recordPath: 'D:/Recordings/session.mp4',
      recordFormat: 'mp4',
      recordOrientation: '0',
      noWindow: false,
      timeLimit: 0,
      pauseOnExit: 'false',
    },
    window: {
      windowTitle: '',
      borderless: false,
      fullscreen: false,
      alwaysOnTop: false,
      aspectLockOff: false,
      bgColor: '#222222',
      windowWidth: 0,
      windowHeight: 0,
      windowX: 0,
      windowY: 0,
    },
    apps: { startApp: '' },
    advanced: {
      customArgs: '',
      verbosity: 'info',
      printFps: false,
      cleanupOff: false,
      port: '27183:27199',
      tunnelHost: 'localhost',
    },
  };
}

/** Input-mode defaults that the input-mode migration restores. */
export const INPUT_MODE_DEFAULTS = { keyboard: 'sdk', mouse: 'sdk', gamepad: 'disabled' } as const;
