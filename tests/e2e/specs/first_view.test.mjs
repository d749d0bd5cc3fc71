// The main window's first view is rendered into the page at build time, one per language, so it
// paints before the app's code has run; the app then takes that markup over. For each stored
// start language the view is in place, in that language and with the theme applied, as soon as
// the document has loaded, and the app keeps those very elements (a view that did not match
// what the app renders would be replaced). With the access lock stored for the start, nothing
// is painted early: the app mounts itself with its lock screen. (Once the configuration has
// loaded, its language choice takes over from the stored one.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { App, Display, distFiles, freshHome, shutdown, waitFor } from '../lib/harness.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');

// Runs before the page's own scripts on every load: what the document holds once it is parsed
// and its first module has run (the app's own code loads only after the first paint).
function recordFirstView() {
  window.__warnings = [];
  const warn = console.warn.bind(console);
  console.warn = (...args) => {
    window.__warnings.push(args.map(String).join(' '));
    warn(...args);
  };
  document.addEventListener('DOMContentLoaded', () => {
    const nav = document.querySelector('nav.sidebar');
    window.__firstNav = nav;
    window.__firstView = {
      children: document.getElementById('app').childElementCount,
      devicesLabel: nav?.querySelector('[data-nav="devices"] .label')?.textContent ?? null,
      lang: document.documentElement.lang,
      theme: document.documentElement.dataset.theme ?? null,
    };
  });
}

const cases = [
  { name: 'Chinese', stored: { 'panelwright-ui-lang': 'zh' }, view: { lang: 'zh-CN', devicesLabel: '设备' } },
  { name: 'English', stored: { 'panelwright-ui-lang': 'en' }, view: { lang: 'en', devicesLabel: 'Devices' } },
  { name: 'locked at start', stored: { 'panelwright-ui-lang': 'en', 'panelwright-access-lock-on-start': '1' }, view: null },
];

test('the prerendered first view paints in the start language and the app takes it over', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const home = await freshHome();
  const app = await App.launch(display, home);
  try {
    const main = await app.page('index.html');
    await main.addInitScript(recordFirstView);
    for (const { name, stored, view } of cases) {
      await main.evaluate((s) => {
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      }, stored);
      await main.reload();
      const first = await waitFor(() => main.evaluate(() => window.__firstView), { what: `${name}: the parsed document` });
      if (view === null) {
        assert.equal(first.children, 0, `${name}: nothing is shown before the app`);
      } else {
        assert.ok(first.children > 0, `${name}: the first view is in place`);
        assert.equal(first.lang, view.lang, `${name}: document language`);
        assert.equal(first.devicesLabel, view.devicesLabel, `${name}: the view's language`);
        assert.ok(first.theme === 'dark' || first.theme === 'light', `${name}: theme applied before the paint (${first.theme})`);
      }
      // The app is running once the page it creates after the first paint is there.
      await waitFor(() => main.evaluate(() => !!document.querySelector('section[data-page="environment"] [data-testid="env-pill"]')), {
        what: `${name}: the app`,
      });
      if (view !== null) {
        const kept = await main.evaluate(() => {
          const navs = document.querySelectorAll('nav.sidebar');
          return navs.length === 1 && navs[0] === window.__firstNav;
        });
        assert.equal(kept, true, `${name}: the app kept the prerendered elements, and only those`);
      }
      const mismatches = (await main.evaluate(() => window.__warnings)).filter((w) => /hydration/i.test(w));
      assert.deepEqual(mismatches, [], `${name}: no hydration warning`);
      await main.evaluate((s) => {
        for (const k of Object.keys(s)) localStorage.removeItem(k);
      }, stored);
    }
  } finally {
    await app.stop();
  }
});
