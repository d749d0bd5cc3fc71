// Test support only: builds the page bundle into a fresh folder, serves it on 127.0.0.1 and
// opens headless Chromium with a fresh profile, for the tests that drive the built pages.
// Traffic stays on loopback.
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';
import { build, type Rollup } from 'vite';
import { chromium, type BrowserContext } from 'playwright-core';

const root = resolve(__dirname, '../..');
const CHROMIUM = process.env.PW_CHROMIUM ?? '/usr/bin/chromium';
const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

export interface ServedBundle {
  baseUrl: string;
  context: BrowserContext;
  /** The ids of every module the build put into a chunk. */
  bundledModules: string[];
  /** Closes the browser and the server and removes both folders. */
  close(): Promise<void>;
}

/** `prefix` names the temporary folders; `viewport` sizes the pages (Chromium's default when absent). */
export async function serveBundle(prefix: string, viewport?: { width: number; height: number }): Promise<ServedBundle> {
  const outDir = mkdtempSync(join(tmpdir(), `${prefix}dist-`));
  const profileDir = mkdtempSync(join(tmpdir(), `${prefix}profile-`));
  let server: Server | undefined;
  let context: BrowserContext | undefined;
  const close = async () => {
    await context?.close();
    await new Promise<void>((r) => (server ? server.close(() => r()) : r()));
    for (const d of [outDir, profileDir]) rmSync(d, { recursive: true, force: true });
  };
  try {
    const bundledModules: string[] = [];
    const result = await build({ root, configFile: join(root, 'vite.config.ts'), logLevel: 'error', build: { outDir, emptyOutDir: true } });
    for (const out of Array.isArray(result) ? result : [result as Rollup.RollupOutput]) {
      for (const item of out.output) if (item.type === 'chunk') bundledModules.push(...Object.keys(item.modules));
    }
    const served = createServer((req, res) => {
      const path = normalize(decodeURIComponent((req.url ?? '/').split('?')[0])).replace(/^(\.\.[/\\])+/, '');
      const file = join(outDir, path === '/' ? 'index.html' : path);
      try {
        if (!file.startsWith(outDir) || !statSync(file).isFile()) throw new Error('not found');
        res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
        res.end(readFileSync(file));
      } catch {
        res.writeHead(404);
        res.end();
      }
    });
    server = served;
    await new Promise<void>((r) => served.listen(0, '127.0.0.1', r));
    const baseUrl = `http://127.0.0.1:${(served.address() as AddressInfo).port}`;
    const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const opened = await chromium.launchPersistentContext(profileDir, { executablePath: CHROMIUM, headless: true, args, viewport });
    context = opened;
    return { baseUrl, context: opened, bundledModules, close };
  } catch (e) {
    await close();
    throw e;
  }
}
