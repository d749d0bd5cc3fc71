// The first contentful paint of a program's page, read over its DevTools port on loopback.
import { waitFor } from '../../tests/e2e/lib/harness.mjs';
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';

// Connects, finds the page whose URL `pageMatch` accepts and resolves the wall-clock time (ms)
// of its first contentful paint; the DevTools connection is closed again.
export async function firstPaintAt(port, pageMatch) {
  const browser = await waitFor(
    () => chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true, timeout: 2000 }),
    { what: 'DevTools', timeoutMs: 30000, intervalMs: 20 },
  );
  try {
    const page = await waitFor(
      () => browser.contexts().flatMap((c) => c.pages()).find((p) => pageMatch(p.url())),
      { what: 'the page' },
    );
    return await waitFor(
      () =>
        page.evaluate(() => {
          const e = performance.getEntriesByName('first-contentful-paint')[0];
          return e ? performance.timeOrigin + e.startTime : null;
        }),
      { what: 'first contentful paint' },
    );
  } finally {
    await browser.close().catch(() => {});
  }
}
