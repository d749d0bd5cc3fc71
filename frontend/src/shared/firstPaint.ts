// Shows the window at its first contentful paint, so it never appears blank, unstyled or at
// the wrong zoom: after the paint, the stored zoom gets at most `zoomWaitMs` more to apply.

export interface FirstPaintDeps {
  zoom: Promise<unknown>;
  show: () => Promise<unknown>;
  log: (message: string, error?: unknown) => void;
  zoomWaitMs?: number;
}

export function showAtFirstPaint({ zoom, show, log, zoomWaitMs = 150 }: FirstPaintDeps): Promise<void> {
  return new Promise<void>((resolve) => {
    let done = false;
    const reveal = async () => {
      if (done) return;
      done = true;
      observer?.disconnect();
      const settled = zoom.then(
        () => undefined,
        () => undefined,
      );
      await Promise.race([settled, new Promise((r) => setTimeout(r, zoomWaitMs))]);
      try {
        await show();
      } catch (e) {
        log('显示窗口失败（将由兜底期限显示）', e);
      }
      resolve();
    };
    let observer: PerformanceObserver | null = null;
    const isFcp = (list: PerformanceEntryList) => list.some((e) => e.name === 'first-contentful-paint');
    try {
      observer = new PerformanceObserver((list) => {
        if (isFcp(list.getEntries())) void reveal();
      });
      // `buffered` also delivers a paint recorded before the observer existed.
      observer.observe({ type: 'paint', buffered: true });
    } catch (e) {
      // No paint timing: the back end's reveal fallback shows the window.
      log('显示窗口失败（将由兜底期限显示）', e);
      resolve();
      return;
    }
    if (typeof performance !== 'undefined' && isFcp(performance.getEntriesByType('paint'))) void reveal();
  });
}

/**
 * Runs `work` once, right after the page's first contentful paint, or after `fallbackMs` when no
 * paint is recorded by then (a page that never paints must still get its work done). Without
 * paint timing (a test DOM) the work runs at once. Returns a function that cancels what has not
 * run yet.
 */
export function afterFirstPaint(work: () => void, fallbackMs = 1000): () => void {
  let done = false;
  let observer: PerformanceObserver | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const finish = (run: boolean) => {
    if (done) return;
    done = true;
    observer?.disconnect();
    if (timer !== null) clearTimeout(timer);
    if (run) work();
  };
  const isFcp = (list: PerformanceEntryList) => list.some((e) => e.name === 'first-contentful-paint');
  if (typeof PerformanceObserver === 'undefined' || typeof performance === 'undefined') {
    finish(true);
    return () => {};
  }
  try {
    observer = new PerformanceObserver((list) => {
      if (isFcp(list.getEntries())) finish(true);
    });
    observer.observe({ type: 'paint', buffered: true });
  } catch {
    finish(true);
    return () => {};
  }
  if (!done && isFcp(performance.getEntriesByType('paint'))) finish(true);
  if (!done) timer = setTimeout(() => finish(true), fallbackMs);
  return () => finish(false);
}
