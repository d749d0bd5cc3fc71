// The main window's frame at its minimum size: in both languages, both themes and every UI
// scale, no page makes the sidebar, the top bar, the launch bar or its own section overflow
// sideways, the launch bar is there exactly on the pages that have it, and the sidebar's
// entries stay reachable. With PW_SHOTS_DIR set, a screenshot of every page in each combination
// is saved there (for looking at the layout by eye).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { App, Display, dismissEnvironmentGuide, distFiles, freshHome, shutdown, waitFor, waitMapped } from '../lib/harness.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');
const shots = process.env.PW_SHOTS_DIR || '';

const PAGES = ['devices', 'source', 'video', 'audio', 'control', 'record', 'window', 'advanced', 'environment', 'settings'];
const MIN = { width: 1000, height: 720 };

// Runs in the page: every box of the frame that overflows sideways, by name and amount.
function overflows() {
  const out = [];
  const check = (name, el) => {
    if (!el || el.closest('[hidden]')) return;
    const over = el.scrollWidth - el.clientWidth;
    if (over > 1) out.push(`${name} by ${over}px`);
  };
  const sidebar = document.querySelector('nav.sidebar');
  check('sidebar', sidebar);
  // Expanded, no entry's label is cut short (a wide page column must not squeeze the sidebar).
  if (!sidebar.classList.contains('collapsed')) {
    for (const label of sidebar.querySelectorAll('.label, .brand-name')) {
      if (label.scrollWidth > label.clientWidth + 1) out.push(`sidebar label "${label.textContent}" cut`);
    }
  }
  check('top bar', document.querySelector('.topbar'));
  check('pills', document.querySelector('.topbar .pills'));
  check('launch bar', document.querySelector('.launchbar'));
  check('warnings', document.querySelector('.launchbar .warnings'));
  for (const s of document.querySelectorAll('section.page')) check(`section ${s.dataset.page}`, s);
  // A field's label is an option name in a code face: broken over lines ("--" above
  // "fullscreen") it reads as something else. Each one stays on one line.
  for (const label of document.querySelectorAll('section.page:not([hidden]) .field .head .label')) {
    const range = document.createRange();
    range.selectNodeContents(label);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    if (lines.size > 1) out.push(`field label "${label.textContent}" on ${lines.size} lines`);
  }
  // Every control of the top bar and the launch bar lies inside the window.
  for (const el of document.querySelectorAll('.topbar button, .launchbar button')) {
    if (el.closest('[hidden]')) continue;
    const r = el.getBoundingClientRect();
    if (r.right > innerWidth + 0.5 || r.left < -0.5) out.push(`${el.className} outside the window`);
  }
  return out;
}

// The window as it is on screen. Playwright's own screenshot sizes the picture in CSS pixels,
// which under a page zoom cuts the window; the protocol's capture takes the whole view.
async function shoot(main, file) {
  const cdp = await main.context().newCDPSession(main);
  try {
    const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(path.join(shots, file), Buffer.from(data, 'base64'));
  } finally {
    await cdp.detach();
  }
}

// A command longer than any launch bar, and two invalid values for the warning.
const LONG_CUSTOM_ARGS = '--verbosity=debug --print-fps --no-cleanup --max-fps=60 --turn-screen-off --window-title=A-long-title --push-target=/sdcard/Download/';

async function configure(app, main, ui) {
  const reply = await app.invoke(main, 'get_config');
  assert.equal(reply.ok, true);
  const config = reply.value;
  config.ui = { ...config.ui, ...ui };
  config.defaults.advanced = { ...config.defaults.advanced, customArgs: LONG_CUSTOM_ARGS };
  config.defaults.video = { ...config.defaults.video, crop: 'bad', bitrate: 8, maxSize: 1920 };
  const saved = await app.invoke(main, 'save_config', { config });
  assert.equal(saved.ok, true, JSON.stringify(saved.value));
  await main.reload();
  await waitFor(() => main.evaluate(() => document.querySelectorAll('nav [data-nav]').length === 11), { what: 'the sidebar after a reload' });
  // No scrcpy folder here: the first-run guide would cover the frame.
  await dismissEnvironmentGuide(main);
}

test('the frame fits the minimum window in every language, theme and scale', { skip: !hasFrontEnd && 'no front-end build', timeout: 600000 }, async () => {
  const home = await freshHome();
  const app = await App.launch(display, home);
  try {
    const id = await waitMapped(display, 'Panelwright', 15000);
    await display.x('xdotool', ['windowsize', id, String(MIN.width), String(MIN.height)]);
    const main = await app.page('index.html');
    await waitFor(() => main.evaluate((w) => Math.round(innerWidth * devicePixelRatio) <= w + 1, MIN.width), { what: 'the window at its minimum width' });
    for (const [alias, serial] of [['Pixel 8 Pro of the living room', 'R58M123ABCDEF'], ['Tablet', '']]) {
      const added = await app.invoke(main, 'add_device', { device: { id: '', alias, kind: 'usb', serial, ip: '', port: 0 } });
      assert.equal(added.ok, true, JSON.stringify(added.value));
    }
    if (shots) fs.mkdirSync(shots, { recursive: true });

    for (const language of ['en', 'zh']) {
      for (const theme of ['dark', 'light']) {
        for (const uiScale of ['100', '115', '130', '150']) {
          const combo = `${language}-${theme}-${uiScale}`;
          await configure(app, main, { language, theme, uiScale });
          await waitFor(
            () => main.evaluate(([l, th]) => document.documentElement.lang.startsWith(l) && document.documentElement.dataset.theme === th, [language, theme]),
            { what: `${combo} applied` },
          );
          const zoomed = await waitFor(
            () => main.evaluate((f) => (Math.abs(devicePixelRatio - f) < 0.01 ? innerWidth : 0), Number(uiScale) / 100),
            { what: `${combo} zoom` },
          );
          assert.ok(zoomed <= Math.ceil(MIN.width / (Number(uiScale) / 100)) + 1, `${combo}: page is ${zoomed} wide`);
          // A selected device fills the launch bar with its command.
          // The card's main area selects it (its buttons act instead).
          await main.click('nav [data-nav="devices"]');
          const pick = await main.$('section[data-page="devices"] li[data-device-id]:has-text("R58M123ABCDEF") .main');
          assert.ok(pick, `${combo}: no device card`);
          {
            await pick.click();
            const bar = await waitFor(() => main.evaluate(() => {
              const preview = document.querySelector('[data-testid="command-preview"]');
              return preview.textContent.includes('--push-target') ? { long: preview.scrollWidth > preview.clientWidth, warning: !!document.querySelector('.launchbar .warning') } : null;
            }), { what: `${combo} the long command` });
            assert.deepEqual(bar, { long: true, warning: true }, `${combo}: launch bar`);
          }

          for (const page of PAGES) {
            await main.click(`nav [data-nav="${page}"]`);
            await waitFor(() => main.evaluate((p) => !document.querySelector(`section[data-page="${p}"]`).hidden, page), { what: `${combo} ${page}` });
            assert.deepEqual(await main.evaluate(overflows), [], `${combo} ${page}`);
            const launch = await main.evaluate(() => !document.querySelector('.launch').hidden);
            assert.equal(launch, page !== 'environment' && page !== 'settings', `${combo} ${page}: launch bar`);
            if (shots) await shoot(main, `${combo}-${page}.png`);
          }
          // The last entries of the sidebar can be reached (it scrolls when the window is short).
          const about = await main.$('nav [data-nav="about"]');
          await about.scrollIntoViewIfNeeded();
          const visible = await main.evaluate(() => {
            const r = document.querySelector('nav [data-nav="about"]').getBoundingClientRect();
            return r.bottom <= innerHeight && r.top >= 0;
          });
          assert.equal(visible, true, `${combo}: About entry reachable`);
          // Collapsed, the sidebar still fits and the page column takes the room.
          await main.click('nav .collapse');
          await waitFor(() => main.evaluate(() => document.querySelector('nav.sidebar').getBoundingClientRect().width < 80), { what: `${combo} collapsed` });
          await main.click('nav [data-nav="devices"]');
          assert.deepEqual(await main.evaluate(overflows), [], `${combo} collapsed`);
          if (shots) await shoot(main, `${combo}-collapsed.png`);
          await main.click('nav .collapse');
        }
      }
    }
  } finally {
    await app.stop();
  }
});
