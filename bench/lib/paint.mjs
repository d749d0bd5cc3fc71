// The first contentful paint of a program's page, read over its DevTools port on loopback.
import { waitFor } from '../../tests/e2e/lib/harness.mjs';
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';

// Connects, finds the page whose URL `pageMatch` accepts and resolves the wall-clock times (ms)
// of its navigation start (`navigationAt`) and its first contentful paint (`paintedAt`), with the
// times after the navigation start (ms) at which the document had arrived (`documentMs`) and its
// scripts had run (`scriptsMs`, the DOMContentLoaded event, which waits for module scripts); the
// DevTools connection is closed again. `timeoutMs` bounds the wait for the
// DevTools port, which on a loaded machine opens late.
export async function firstPaint(port, pageMatch, { timeoutMs = 30000 } = {}) {
  const browser = await waitFor(
    () => chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true, timeout: 2000 }),
    { what: 'DevTools', timeoutMs, intervalMs: 20 },
  );
  try {
    const page = await waitFor(
      () => browser.contexts().flatMap((c) => c.pages()).find((p) => pageMatch(p.url())),
      { what: 'the page', timeoutMs },
    );
    return await waitFor(
      () =>
        page.evaluate(() => {
          const e = performance.getEntriesByName('first-contentful-paint')[0];
          if (!e) return null;
          const n = performance.getEntriesByType('navigation')[0];
          return {
            navigationAt: performance.timeOrigin,
            paintedAt: performance.timeOrigin + e.startTime,
            documentMs: n ? n.responseEnd : null,
            scriptsMs: n ? n.domContentLoadedEventStart : null,
          };
        }),
      { what: 'first contentful paint', timeoutMs },
    );
  } finally {
    await browser.close().catch(() => {});
  }
}

// The wall-clock time (ms) of the page's first contentful paint.
export async function firstPaintAt(port, pageMatch, options) {
  return (await firstPaint(port, pageMatch, options)).paintedAt;
}
