import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { controllerButtons, DEFAULT_ENABLED } from '../shared/controllerButtons';
import { createFakeBackend } from '../shared/fakeBackend.test-support';
import { setLanguage, translateIn } from '../shared/i18n';
import { buttonLabel, createControllerState, findSelfSession, type ControllerUi, type Flash } from './controllerState';

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage('en');
});
afterEach(() => vi.useRealTimers());

describe('finding the session', () => {
  it('keeps asking every 50 ms and takes the first reply that is not null', async () => {
    const replies = [null, 'fail', null, { sessionId: 's1', freeDrag: true }];
    let n = 0;
    const query = vi.fn(() => {
      const r = replies[n++] ?? null;
      return r === 'fail' ? Promise.reject(new Error('not yet')) : Promise.resolve(r as { sessionId: string } | null);
    });
    const found = findSelfSession(query);
    await vi.advanceTimersByTimeAsync(150);
    await expect(found).resolves.toEqual({ sessionId: 's1', freeDrag: true });
    expect(query).toHaveBeenCalledTimes(4);
  });

  it('gives up after ten null replies', async () => {
    const query = vi.fn(() => Promise.resolve(null));
    const found = findSelfSession(query);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(found).resolves.toBeNull();
    expect(query).toHaveBeenCalledTimes(10);
  });
});

const session = { sessionId: 's-1', visible: false, freeDrag: true };
const loadedConfig = {
  devices: [],
  deviceList: {},
  ui: { language: 'en', theme: 'light', accent: '#123456', uiScale: '115', uiFont: 'Inter', codeFont: null },
  controller: { dock: 'bottom', enabled: ['home', 'back'], autoShow: true },
};

/** A controller over a fake back end; the paint frames run only when a test lets them. */
function setup(responses: Parameters<typeof createFakeBackend>[0] = {}) {
  const fake = createFakeBackend({ controller_self_session: session, get_config: loadedConfig, ...responses });
  const ui: ControllerUi[] = [];
  const fonts: unknown[] = [];
  const frames: (() => void)[] = [];
  let dragFails = false;
  const controller = createControllerState({
    backend: fake.backend,
    applyUi: (u) => ui.push(u),
    applyFonts: (u) => fonts.push(u),
    afterPaint: (fn) => frames.push(fn),
    startDragging: () => {
      fake.calls.push('startDragging');
      return dragFails ? Promise.reject(new Error('no drag')) : Promise.resolve();
    },
  });
  const paint = () => frames.splice(0).forEach((fn) => fn());
  return { fake, controller, ui, fonts, frames, paint, failDrag: () => (dragFails = true) };
}

describe('start', () => {
  it('applies the configuration, listens for updates and then reports its first paint once', async () => {
    let asked = 0;
    const { fake, controller, ui, fonts, frames, paint } = setup({
      controller_self_session: () => (++asked < 3 ? null : session),
    });
    const started = controller.start();
    await vi.advanceTimersByTimeAsync(100);
    await started;
    expect(get(controller.sessionId)).toBe('s-1');
    expect(get(controller.freeDrag)).toBe(true);
    expect(get(controller.prefs)).toMatchObject({ dock: 'bottom', enabled: ['home', 'back'], autoShow: true });
    expect(get(controller.visibleButtons).map((b) => b.id)).toEqual(['home', 'back']);
    expect(ui).toEqual([expect.objectContaining({ theme: 'light', accent: '#123456', language: 'en', uiScale: '115' })]);
    expect(fonts).toEqual([expect.objectContaining({ uiFont: 'Inter', codeFont: null })]);
    expect(fake.calls).toContain('listen:controller:update');
    expect(fake.calls).not.toContain('controller_painted');
    expect(frames).toHaveLength(1);
    paint();
    expect(fake.calls.filter((c) => c === 'controller_self_session')).toHaveLength(3);
    expect(fake.calls.filter((c) => c === 'controller_painted')).toHaveLength(1);
    expect(fake.calls.indexOf('listen:controller:update')).toBeLessThan(fake.calls.indexOf('controller_painted'));
  });

  it('without a configuration it keeps the default buttons and still serves its session', async () => {
    const { fake, controller, ui, fonts, paint } = setup({
      get_config: () => {
        throw { code: 'error.internal' };
      },
    });
    await controller.start();
    paint();
    expect(get(controller.prefs).enabled).toEqual([...DEFAULT_ENABLED]);
    expect(ui).toEqual([]);
    expect(fonts).toEqual([]);
    expect(get(controller.sessionId)).toBe('s-1');
    expect(fake.calls).toContain('controller_painted');
  });

  it('without a session it neither listens nor reports a paint, and presses send nothing', async () => {
    const { fake, controller, ui, frames } = setup({ controller_self_session: null });
    const started = controller.start();
    await vi.advanceTimersByTimeAsync(1000);
    await started;
    expect(ui).toHaveLength(1);
    expect(get(controller.sessionId)).toBeNull();
    expect(frames).toEqual([]);
    await controller.press('home');
    await controller.press('screenshot');
    expect(fake.calls.filter((c) => c !== 'controller_self_session')).toEqual(['get_config']);
  });

  it('a failed listen or paint report does not stop it', async () => {
    const { fake, controller, paint } = setup({
      'listen:controller:update': () => {
        throw new Error('bridge gone');
      },
      controller_painted: () => {
        throw new Error('window gone');
      },
    });
    await controller.start();
    paint();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls).toContain('controller_painted');
    await controller.press('home');
    expect(fake.args.at(-1)).toEqual({ cmd: 'controller_key', args: { sessionId: 's-1', buttonId: 'home' } });
  });

  it('destroyed before the replies arrive, it applies nothing and listens for nothing', async () => {
    let release: (v: unknown) => void = () => {};
    const { fake, controller, ui, frames } = setup({ get_config: () => new Promise((r) => (release = r)) });
    const started = controller.start();
    controller.destroy();
    release(loadedConfig);
    await started;
    expect(ui).toEqual([]);
    expect(get(controller.sessionId)).toBeNull();
    expect(fake.calls).not.toContain('listen:controller:update');
    expect(frames).toEqual([]);
  });

  it('destroyed while the listen is registered, it removes the listener and reports no paint', async () => {
    let registered: (v?: unknown) => void = () => {};
    const { fake, controller, frames } = setup({ 'listen:controller:update': () => new Promise((r) => (registered = r)) });
    const started = controller.start();
    await vi.waitFor(() => expect(fake.calls).toContain('listen:controller:update'));
    controller.destroy();
    registered();
    await started;
    expect(fake.listening('controller:update')).toBe(0);
    expect(frames).toEqual([]);
  });
});

describe('updates', () => {
  it('take the buttons and dock of an update, keep the rest of the preferences and apply its appearance', async () => {
    const { fake, controller, ui } = setup();
    await controller.start();
    const update = { enabled: ['power', 'mute', 'bogus'], disabled: ['home'], dock: 'right', theme: 'dark', language: 'zh' };
    fake.emit('controller:update', update);
    expect(get(controller.prefs)).toMatchObject({ dock: 'right', enabled: ['power', 'mute'], autoShow: true });
    expect(get(controller.visibleButtons).map((b) => b.id)).toEqual(['power', 'mute']);
    expect(ui.at(-1)).toBe(update);
    fake.emit('controller:update', null);
    expect(ui).toHaveLength(2);
  });

  it('stop after destroy', async () => {
    const { fake, controller } = setup();
    await controller.start();
    controller.destroy();
    fake.emit('controller:update', { enabled: ['power'], dock: 'left' });
    expect(get(controller.prefs).enabled).toEqual(['home', 'back']);
  });
});

describe('presses', () => {
  it('run one screenshot at a time and show where it went', async () => {
    const shots: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const { fake, controller } = setup({
      controller_screenshot: () => new Promise((resolve, reject) => shots.push({ resolve, reject })),
    });
    await controller.start();
    const first = controller.press('screenshot');
    await controller.press('screenshot');
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls.filter((c) => c === 'controller_screenshot')).toHaveLength(1);
    expect(fake.args.find((a) => a.cmd === 'controller_screenshot')!.args).toEqual({ sessionId: 's-1' });
    shots[0].resolve({ path: '/home/u/Pictures/shot.png' });
    await first;
    expect(get(controller.flash)).toEqual({ id: 'screenshot', kind: 'ok', text: 'Saved to /home/u/Pictures/shot.png' });
    expect(get(controller.lastPath)).toBe('/home/u/Pictures/shot.png');
    await vi.advanceTimersByTimeAsync(1399);
    expect(get(controller.flash)).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(get(controller.flash)).toBeNull();

    const second = controller.press('screenshot');
    await vi.advanceTimersByTimeAsync(0);
    shots[1].reject({ code: 'controller.window.screenshotFailed', detail: 'adb: device offline' });
    await second;
    expect(get(controller.flash)).toEqual({ id: 'screenshot', kind: 'error', text: 'Screenshot failed: adb: device offline' });
    expect(get(controller.lastPath)).toBe('/home/u/Pictures/shot.png');
    expect(fake.calls.filter((c) => c === 'controller_screenshot')).toHaveLength(2);
  });

  it('send keys for the session; a failure shows on the button and a later flash restarts the time', async () => {
    let fail = false;
    const { fake, controller } = setup({
      controller_key: () => {
        if (fail) throw { code: 'controller.window.actionFailed' };
      },
    });
    await controller.start();
    await controller.press('back');
    expect(fake.args.at(-1)).toEqual({ cmd: 'controller_key', args: { sessionId: 's-1', buttonId: 'back' } });
    expect(get(controller.flash)).toBeNull();
    fail = true;
    await controller.press('home');
    expect(get(controller.flash)).toEqual({ id: 'home', kind: 'error', text: 'Action failed' });
    await vi.advanceTimersByTimeAsync(1000);
    await controller.press('power');
    expect(get(controller.flash)).toMatchObject({ id: 'power', kind: 'error' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(get(controller.flash)).toMatchObject({ id: 'power' });
    await vi.advanceTimersByTimeAsync(400);
    expect(get(controller.flash)).toBeNull();
  });

  it('dragging asks the window to move and drops a failure', async () => {
    const { fake, controller, failDrag } = setup();
    controller.startDrag();
    failDrag();
    controller.startDrag();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.calls.filter((c) => c === 'startDragging')).toHaveLength(2);
  });
});

describe('button labels', () => {
  const en = (key: string, params?: Record<string, unknown>) => translateIn('en', key, params);
  const shot = controllerButtons.find((b) => b.id === 'screenshot')!;
  const home = controllerButtons.find((b) => b.id === 'home')!;
  const running: Flash = { id: 'screenshot', kind: 'error', text: 'Screenshot failed' };
  const other: Flash = { id: 'home', kind: 'error', text: 'Action failed' };

  it.each([
    ['the screenshot button shows its own flash first', shot, running, '/p.png', 'Screenshot failed'],
    ['then where the last screenshot went', shot, other, '/p.png', 'Saved to /p.png'],
    ['and its label before any screenshot', shot, null, null, en(shot.labelKey)],
    ['other buttons always show their label', home, other, '/p.png', en(home.labelKey)],
  ])('%s', (_name, button, flash, lastPath, expected) => {
    expect(buttonLabel(en, button, flash, lastPath)).toBe(expected);
  });
});
