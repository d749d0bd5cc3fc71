// The pages' Content-Security-Policy in the real program: the main page runs only the
// program's own scripts and styles. Code injected into the document (an inline script, an
// inline style element or attribute, an inline event handler, eval) is refused and reported,
// while the page itself loads, renders, animates and reaches the back end without a single
// violation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { App, Display, dismissEnvironmentGuide, distDir, distFiles, freshHome, shutdown, waitFor } from '../lib/harness.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(shutdown);

const hasFrontEnd = distFiles().includes('/index.html');

// Runs before the page's own scripts on every load: records each violation the page reports.
function recordViolations() {
  window.__csp = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__csp.push({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample });
  });
}

const violations = (page) => page.evaluate(() => window.__csp);

// Each injection, what it would have done had it run, and the directive that must refuse it.
const injections = [
  {
    name: 'an inline script element',
    directive: 'script-src-elem',
    inject: () => {
      const s = document.createElement('script');
      s.textContent = 'window.__ran = "script";';
      document.head.append(s);
    },
  },
  {
    name: 'an inline event handler attribute',
    directive: 'script-src-attr',
    inject: () => {
      const b = document.createElement('button');
      b.setAttribute('onclick', 'window.__ran = "handler";');
      document.body.append(b);
      b.click();
      b.remove();
    },
  },
  {
    name: 'eval',
    directive: 'script-src',
    // From a timer: code the DevTools protocol evaluates itself is exempt from the policy.
    inject: () => {
      setTimeout(() => {
        try {
          (0, eval)('window.__ran = "eval";');
        } catch {}
      }, 0);
    },
  },
  {
    name: 'an inline style element',
    directive: 'style-src-elem',
    inject: () => {
      const s = document.createElement('style');
      s.textContent = 'body { outline: 7px solid rgb(1, 2, 3) !important; }';
      document.head.append(s);
      if (getComputedStyle(document.body).outlineWidth === '7px') window.__ran = 'style element';
    },
  },
  {
    name: 'an inline style attribute',
    directive: 'style-src-attr',
    inject: () => {
      const d = document.createElement('div');
      d.setAttribute('style', 'width: 123px');
      document.body.append(d);
      if (getComputedStyle(d).width === '123px') window.__ran = 'style attribute';
      d.remove();
    },
  },
];

test('the main page refuses injected inline code while its own scripts and styles work', { skip: !hasFrontEnd && 'no front-end build' }, async () => {
  const home = await freshHome();
  const app = await App.launch(display, home);
  try {
    const main = await app.page('index.html');
    // Reload once with the recorder in place, so violations during the page's own start count.
    await main.addInitScript(recordViolations);
    await main.reload();
    await waitFor(() => main.evaluate(() => document.querySelectorAll('nav [data-nav]').length === 11), { what: 'the sidebar' });
    await dismissEnvironmentGuide(main);

    // The page works: its styles apply, its scripts navigate, the bridge answers.
    const nav = await main.evaluate(() => getComputedStyle(document.querySelector('nav.sidebar')).display);
    assert.equal(nav, 'flex', 'the bundled stylesheet applies');
    await main.click('nav [data-nav="settings"]');
    await waitFor(() => main.evaluate(() => !document.querySelector('section[data-page="settings"]').hidden), { what: 'the settings page' });
    assert.equal(await main.evaluate(() => document.querySelector('.launch').hidden), true, 'no launch bar on Settings');
    await main.click('nav [data-nav="devices"]');
    const reply = await app.invoke(main, 'get_config');
    assert.equal(reply.ok, true);
    // A tooltip is placed through the style object, which the policy leaves alone.
    await main.hover('.devices-pill');
    const tip = await waitFor(
      () => main.evaluate(() => {
        const el = document.getElementById('pw-tooltip-layer');
        return el.classList.contains('placed') && el.textContent ? { text: el.textContent, top: el.getBoundingClientRect().top } : null;
      }),
      { what: 'the device pill tooltip' },
    );
    assert.ok(tip.top > 20, `tooltip placed below the pill (top ${tip.top})`);
    // Collapsing the sidebar runs a style change and the tooltip layer's transitions.
    await main.click('nav .collapse');
    await waitFor(() => main.evaluate(() => document.querySelector('nav.sidebar').getBoundingClientRect().width < 80), { what: 'the collapsed sidebar' });
    await main.click('nav .collapse');
    assert.deepEqual(await violations(main), [], 'the page itself causes no violation');

    // Every injection is refused: it has no effect, and the page reports the directive.
    for (const { name, directive, inject } of injections) {
      const before = (await violations(main)).length;
      await main.evaluate(() => {
        window.__ran = null;
      });
      await main.evaluate(inject);
      const reported = await waitFor(
        async () => (await violations(main)).slice(before).find((v) => v.directive === directive),
        { what: `a ${directive} violation for ${name}` },
      );
      assert.ok(reported, name);
      assert.equal(await main.evaluate(() => window.__ran), null, `${name} took effect`);
    }
    // Its own files stay readable; a request to another origin (a loopback server here) is
    // refused before it leaves the page.
    const own = await main.evaluate(() => new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open('GET', '/index.html');
      x.onload = () => resolve(x.status);
      x.onerror = () => resolve(0);
      x.send();
    }));
    assert.equal(own, 200);
    let hits = 0;
    const server = http.createServer((req, res) => {
      hits++;
      res.end('x');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const url = `http://127.0.0.1:${server.address().port}/probe`;
      const before = (await violations(main)).length;
      await main.evaluate((u) => {
        const x = new XMLHttpRequest();
        x.open('GET', u);
        x.send();
      }, url);
      await waitFor(
        async () => (await violations(main)).slice(before).find((v) => v.directive === 'connect-src' && v.blocked.startsWith(url)),
        { what: 'a connect-src violation for the outside request' },
      );
      assert.equal(hits, 0, 'the request reached the server');
    } finally {
      await new Promise((r) => server.close(r));
    }

    // The page still works after the refusals.
    await main.click('nav [data-nav="video"]');
    await waitFor(() => main.evaluate(() => !document.querySelector('section[data-page="video"]').hidden), { what: 'the video page' });
  } finally {
    await app.stop();
  }
});

// The embedded pages as built: both carry the one policy, and the build put no inline
// script, style element, style attribute or event handler into either.
test('both embedded pages carry the same policy and no inline code', { skip: !hasFrontEnd && 'no front-end build' }, () => {
  const policy = (file) => {
    const html = fs.readFileSync(path.join(distDir, file), 'utf8');
    const m = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)"/);
    assert.ok(m, `${file} has a policy`);
    assert.ok(!/<style[\s>]/.test(html), `${file} holds no inline style element`);
    assert.ok(!/<script(?![^>]*\bsrc=)[^>]*>/.test(html), `${file} holds no inline script`);
    // The main page's first view is prerendered markup: it must carry no inline code either.
    assert.ok(!/<[a-zA-Z][^<>]*\sstyle=/.test(html), `${file} holds no inline style attribute`);
    assert.ok(!/<[a-zA-Z][^<>]*\son[a-z]+=/.test(html), `${file} holds no inline event handler`);
    return m[1];
  };
  const main = policy('index.html');
  assert.equal(policy('controller.html'), main);
  const directives = Object.fromEntries(main.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
  assert.deepEqual(directives['script-src'], ["'self'"]);
  assert.deepEqual(directives['style-src'], ["'self'"]);
  assert.deepEqual(directives['default-src'], ["'self'"]);
  assert.deepEqual(directives['object-src'], ["'none'"]);
});
