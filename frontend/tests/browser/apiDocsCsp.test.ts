// The local control documentation page in headless Chromium, served with the Content-Security-Policy
// the service sends with it: the hash-admitted script must run, fetch the document from its own
// origin and render it; the hash-admitted style must apply, with a palette per colour scheme; and
// nothing on the page may trip the policy. jsdom enforces no policy, so only a browser shows these.
// Traffic stays on 127.0.0.1.
import { createHash } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { documentText, pageHtml } from '../local_control/docsSources.test-support';

const CHROMIUM = process.env.PW_CHROMIUM ?? '/usr/bin/chromium';

function hashSource(open: string, close: string): string {
  const start = pageHtml.indexOf(open) + open.length;
  const text = pageHtml.slice(start, pageHtml.indexOf(close, start));
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

// The policy local_control::docs::docs_csp() builds (the C++ docs test pins the same text).
function policy(scriptSource = hashSource('<script>', '</script>')): string {
  return (
    `default-src 'none'; script-src ${scriptSource}; style-src ${hashSource('<style>', '</style>')}; ` +
    "connect-src 'self'; img-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
  );
}

let server: Server | undefined;
let context: BrowserContext | undefined;
let baseUrl = '';
const profileDir = mkdtempSync(join(tmpdir(), 'pw-fe-apidocs-profile-'));
// The policy the next page answer carries; a test swaps it to show the browser enforces it.
let currentPolicy = policy();

beforeAll(async () => {
  const served = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0];
    if (path === '/api-docs') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': currentPolicy });
      res.end(pageHtml);
    } else if (path === '/api-docs/openapi.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(documentText);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  server = served;
  await new Promise<void>((r) => served.listen(0, '127.0.0.1', r));
  baseUrl = `http://127.0.0.1:${(served.address() as AddressInfo).port}`;
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  context = await chromium.launchPersistentContext(profileDir, { executablePath: CHROMIUM, headless: true, args });
}, 120_000);

afterAll(async () => {
  await context?.close();
  await new Promise<void>((r) => (server ? server.close(() => r()) : r()));
  rmSync(profileDir, { recursive: true, force: true });
});

interface Opened {
  page: Page;
  /** Console errors and securitypolicyviolation events, as text. */
  complaints: string[];
}

async function open(colorScheme: 'light' | 'dark', viewport = { width: 1024, height: 768 }): Promise<Opened> {
  const page = await context!.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  const complaints: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') complaints.push(m.text());
  });
  // Injected by the browser's debugging protocol, which the page's policy does not govern.
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      const w = window as unknown as { __violations?: string[] };
      (w.__violations ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.goto(`${baseUrl}/api-docs`);
  return { page, complaints };
}

async function violations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? []);
}

const background = (page: Page, selector: string) =>
  page.$eval(selector, (el) => getComputedStyle(el).backgroundColor);

describe('local control documentation page under its policy', () => {
  it.each([
    ['light', 'rgb(219, 234, 254)', 'rgb(220, 252, 231)', 'rgb(246, 245, 251)'],
    ['dark', 'rgb(30, 53, 86)', 'rgb(22, 58, 38)', 'rgb(19, 18, 26)'],
  ] as const)('renders the document in the %s palette without a violation', async (scheme, get, post, body) => {
    const { page, complaints } = await open(scheme);
    try {
      await page.waitForSelector('section.models', { timeout: 15_000 });
      expect(await page.$$eval('section.operation .method', (els) => els.map((e) => e.textContent))).toEqual(['POST', 'POST', 'GET']);
      expect(await page.title()).toBe('Panelwright Local Control API · 文档');
      expect(await background(page, '.method-get')).toBe(get);
      expect(await background(page, '.method-post')).toBe(post);
      expect(await background(page, 'body')).toBe(body);
      expect(await violations(page)).toEqual([]);
      expect(complaints).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('fits a narrow screen without sideways scrolling of the page', async () => {
    const { page } = await open('light', { width: 360, height: 740 });
    try {
      await page.waitForSelector('section.models', { timeout: 15_000 });
      expect(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth)).toBe(true);
    } finally {
      await page.close();
    }
  });

  it('stays on its loading text when the script hash does not match, so the check above means something', async () => {
    currentPolicy = policy("'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='");
    const { page } = await open('light');
    try {
      await page.waitForFunction(() => ((window as unknown as { __violations?: string[] }).__violations ?? []).length > 0, undefined, {
        timeout: 15_000,
      });
      expect((await violations(page)).some((v) => v.startsWith('script-src'))).toBe(true);
      expect(await page.textContent('#doc-main')).toContain('正在加载接口文档…');
    } finally {
      currentPolicy = policy();
      await page.close();
    }
  });
});
