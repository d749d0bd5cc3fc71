// The local control documentation page's own script, run by jsdom over the page as the program
// serves it, with fetch stubbed: what it renders from the interface document and how it fails.
import { JSDOM } from 'jsdom';
import { describe, expect, it, vi } from 'vitest';
import { freshDocument, pageHtml } from './docsSources.test-support';

const NONE = '—';
const BEARER_NOTE = '设备接口需要 Authorization: Bearer <本次运行凭据>。文档页本身不提供凭据。';

interface OpenedPage {
  window: Window & typeof globalThis;
  document: Document;
  main: HTMLElement;
  fetch: ReturnType<typeof vi.fn>;
}

/** Loads the page; its script's one fetch gets `answer()`. */
function openPage(answer: () => Promise<Response>): OpenedPage {
  const fetch = vi.fn(answer);
  const dom = new JSDOM(pageHtml, {
    url: 'http://127.0.0.1:47813/api-docs',
    runScripts: 'dangerously',
    beforeParse(window) {
      window.fetch = fetch as unknown as typeof window.fetch;
    },
  });
  const document = dom.window.document;
  return { window: dom.window, document, main: document.getElementById('doc-main')!, fetch };
}

function serving(doc: unknown): () => Promise<Response> {
  return async () => new Response(JSON.stringify(doc), { status: 200, headers: { 'content-type': 'application/json' } });
}

async function rendered(page: OpenedPage): Promise<void> {
  await vi.waitFor(() => expect(page.main.querySelector('.models, .error')).not.toBeNull(), { timeout: 10_000 });
}

function rows(root: Element): string[][] {
  return [...root.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent ?? ''));
}

function headers(table: Element): string[] {
  return [...table.querySelectorAll('thead th')].map((th) => th.textContent ?? '');
}

/** The table that follows the sub-heading `title` inside `card`. */
function tableAfter(card: Element, title: string): Element | null {
  const heading = [...card.querySelectorAll('h3')].find((h) => h.textContent === title);
  return heading?.nextElementSibling?.querySelector('table') ?? null;
}

function operations(page: OpenedPage) {
  return [...page.main.querySelectorAll('section.operation')].map((card) => ({
    card,
    method: card.querySelector('.method')?.textContent,
    badge: card.querySelector('.method')?.className,
    path: card.querySelector('.op-path')?.textContent,
    summary: card.querySelector('.op-summary')?.textContent,
    bearer: card.querySelector('.auth-note')?.textContent ?? null,
  }));
}

describe('local control documentation page', () => {
  it('shows the loading text until the document arrives, fetched without cache', async () => {
    let release: (r: Response) => void = () => {};
    const page = openPage(() => new Promise<Response>((r) => (release = r)));
    expect(page.fetch).toHaveBeenCalledWith('/api-docs/openapi.json', { cache: 'no-store' });
    expect(page.main.textContent?.trim()).toBe('正在加载接口文档…');
    expect(page.document.querySelector('.notice')?.textContent).toBe('只读接口文档：不包含访问凭据，也不提供在线调用。');
    expect(page.document.documentElement.lang).toBe('zh-CN');
    expect(page.document.title).toBe('Panelwright API 文档');

    release(new Response(JSON.stringify(freshDocument()), { status: 200 }));
    await rendered(page);
    expect(page.main.textContent).not.toContain('正在加载接口文档…');
    expect(page.fetch).toHaveBeenCalledTimes(1);
  });

  it('renders the three operations of the interface document', async () => {
    const page = openPage(serving(freshDocument()));
    await rendered(page);

    expect(page.document.title).toBe('Panelwright Local Control API · 文档');
    expect(page.document.getElementById('doc-title')?.textContent).toBe('Panelwright Local Control API');
    const version = page.document.getElementById('doc-version')!;
    expect([version.textContent, version.hidden]).toEqual(['v1', false]);
    expect(page.document.getElementById('doc-description')?.textContent).toBe(
      '本机设备状态查询、连接与断开接口；所有设备接口均要求 Bearer 认证。',
    );
    const link = page.document.querySelector('a.raw-link')!;
    expect([link.textContent, link.getAttribute('href')]).toEqual(['openapi.json', '/api-docs/openapi.json']);

    const ops = operations(page);
    expect(ops.map(({ method, badge, path, summary, bearer }) => ({ method, badge, path, summary, bearer }))).toEqual([
      { method: 'POST', badge: 'method method-post', path: '/v1/devices/{deviceId}/connect', summary: '使用已保存参数连接设备', bearer: BEARER_NOTE },
      { method: 'POST', badge: 'method method-post', path: '/v1/devices/{deviceId}/disconnect', summary: '断开设备全部运行会话', bearer: BEARER_NOTE },
      { method: 'GET', badge: 'method method-get', path: '/v1/state', summary: '读取设备列表与当前状态', bearer: BEARER_NOTE },
    ]);

    const [connect, disconnect, state] = ops.map((o) => o.card);
    const params = tableAfter(connect, '参数')!;
    expect(headers(params)).toEqual(['名称', '位置', '类型', '说明']);
    expect(rows(params)).toEqual([['deviceId *', 'path', 'string', 'Panelwright 设备身份']]);
    expect(tableAfter(state, '参数')).toBeNull();

    const responses = tableAfter(disconnect, '响应')!;
    expect(headers(responses)).toEqual(['状态', '说明', '响应体']);
    expect(rows(responses)).toEqual([
      ['200', '断开处理完成', 'ExternalActionResult'],
      ['400', '请求格式不正确', 'ErrorBody'],
      ['401', '访问凭据无效或已撤销', 'ErrorBody'],
      ['403', 'Host 或 Origin 不受许可', 'ErrorBody'],
      ['404', '设备不存在', 'ErrorBody'],
      ['409', '设备操作冲突', 'ErrorBody'],
      ['422', '设备操作失败', 'ErrorBody'],
      ['429', '请求过于频繁', 'ErrorBody'],
      ['500', '本地控制服务内部错误', 'ErrorBody'],
      ['503', '本地控制服务暂不可用', 'ErrorBody'],
    ]);
    expect(rows(tableAfter(state, '响应')!).map((r) => r[0])).toEqual(['200', '400', '401', '403', '429', '500', '503']);

    const models = page.main.querySelector('section.models')!;
    expect(models.querySelector('h2')?.textContent).toBe('数据模型');
    expect([...models.querySelectorAll('h3')].map((h) => h.textContent)).toEqual([
      'ErrorBody',
      'ExternalActionResult',
      'ExternalDevice',
      'ExternalState',
    ]);
    const stateModel = tableAfter(models, 'ExternalState')!;
    expect(headers(stateModel)).toEqual(['字段', '类型', '说明']);
    expect(rows(stateModel)).toEqual([
      ['devices *', 'array<ExternalDevice>', NONE],
      ['error', 'string,null', NONE],
      ['probed *', 'boolean', NONE],
      ['protocolVersion *', 'integer (int32)', NONE],
      ['stale *', 'boolean', NONE],
      ['statusSequence *', 'integer (int64)', NONE],
    ]);
  });

  it('sorts paths, orders methods, honours x-bearer-auth and keeps document text as text', async () => {
    const hostile = '<img src=x onerror="window.__ran=1">';
    const op = (summary: string, extra: object = {}) => ({ summary, responses: { '204': { description: '无内容' } }, ...extra });
    const doc = {
      openapi: '3.1.0',
      info: { version: '7' },
      paths: {
        '/z': { get: op('z') },
        '/a': {
          options: op('a-options'),
          delete: op('a-delete', { 'x-bearer-auth': false }),
          post: op(hostile, { description: '这是说明', parameters: [{ name: 'q', in: 'query', schema: { type: 'integer' } }] }),
          get: op('a-get', { 'x-bearer-auth': true }),
          trace: op('not a method the page lists'),
        },
      },
      components: { schemas: { Opaque: { description: '不透明值' }, Bare: {} } },
    };
    const page = openPage(serving(doc));
    await rendered(page);

    expect(page.document.title).toBe('Panelwright API · 文档');
    expect(page.document.getElementById('doc-title')?.textContent).toBe('Panelwright API');
    const ops = operations(page);
    expect(ops.map((o) => `${o.method} ${o.path}`)).toEqual(['GET /a', 'POST /a', 'DELETE /a', 'OPTIONS /a', 'GET /z']);
    expect(ops.map((o) => o.badge)).toEqual(['method method-get', 'method method-post', 'method method-delete', 'method method-options', 'method method-get']);
    expect(ops.map((o) => o.bearer !== null)).toEqual([true, true, false, true, true]);

    const post = ops[1];
    expect(post.summary).toBe(hostile);
    expect(page.main.querySelector('img')).toBeNull();
    expect((page.window as unknown as Record<string, unknown>).__ran).toBeUndefined();
    expect(post.card.querySelector('.op-description')?.textContent).toBe('这是说明');
    expect(ops[0].card.querySelector('.op-description')).toBeNull();
    expect(rows(tableAfter(post.card, '参数')!)).toEqual([['q', 'query', 'integer', NONE]]);
    expect(rows(tableAfter(post.card, '响应')!)).toEqual([['204', '无内容', NONE]]);

    const models = page.main.querySelector('section.models')!;
    expect([...models.querySelectorAll('h3')].map((h) => [h.textContent, h.nextElementSibling?.textContent])).toEqual([
      ['Bare', NONE],
      ['Opaque', '不透明值'],
    ]);
  });

  it('labels every kind of schema type', async () => {
    const cases: [string, unknown, string][] = [
      ['reference', { $ref: '#/components/schemas/ExternalDevice' }, 'ExternalDevice'],
      ['array of references', { type: 'array', items: { $ref: '#/components/schemas/ErrorBody' } }, 'array<ErrorBody>'],
      ['nested array', { type: 'array', items: { type: 'array', items: { type: 'string' } } }, 'array<array<string>>'],
      ['array without items', { type: 'array' }, `array<${NONE}>`],
      ['plain type', { type: 'boolean' }, 'boolean'],
      ['type with format', { type: 'string', format: 'date-time' }, 'string (date-time)'],
      ['type list', { type: ['string', 'null'] }, 'string,null'],
      ['type list with format', { type: ['integer', 'null'], format: 'int64' }, 'integer,null (int64)'],
      ['oneOf', { oneOf: [{ type: 'string' }, { $ref: '#/components/schemas/ExternalState' }] }, 'string | ExternalState'],
      ['anyOf', { anyOf: [{ type: 'integer', format: 'int32' }, { type: 'null' }] }, 'integer (int32) | null'],
      ['nothing known', { description: 'free form' }, NONE],
    ];
    const properties = Object.fromEntries(cases.map(([name, schema]) => [name, schema]));
    const doc = { openapi: '3.1.0', info: { title: 'T', version: '1' }, paths: {}, components: { schemas: { Kinds: { required: ['plain type'], properties } } } };
    const page = openPage(serving(doc));
    await rendered(page);

    const table = tableAfter(page.main.querySelector('section.models')!, 'Kinds')!;
    expect(rows(table)).toEqual(
      cases.map(([name, schema, label]) => [
        name === 'plain type' ? `${name} *` : name,
        label,
        (schema as { description?: string }).description ?? NONE,
      ]),
    );
    expect(page.main.querySelectorAll('section.operation')).toHaveLength(0);
  });

  const failures: [string, () => Promise<Response>, string][] = [
    ['a 403 answer', async () => new Response('{"code":"forbidden"}', { status: 403 }), '接口文档加载失败：HTTP 403'],
    ['a 500 answer', async () => new Response('', { status: 500 }), '接口文档加载失败：HTTP 500'],
    ['a network failure', async () => Promise.reject(new TypeError('Failed to fetch')), '接口文档加载失败：Failed to fetch'],
  ];
  it.each(failures)('replaces the loading text with the failure on %s', async (_name, answer, text) => {
    const page = openPage(answer);
    await rendered(page);
    const error = page.main.querySelector('.error')!;
    expect(error.textContent).toBe(text);
    expect(error.getAttribute('role')).toBe('alert');
    expect(page.main.children).toHaveLength(1);
    expect(page.main.querySelector('section')).toBeNull();
  });

  it('reports a body that is not JSON as a failure too', async () => {
    const page = openPage(async () => new Response('<html>proxy page</html>', { status: 200 }));
    await rendered(page);
    const text = page.main.querySelector('.error')?.textContent ?? '';
    expect(text.startsWith('接口文档加载失败：')).toBe(true);
    expect(text.length).toBeGreaterThan('接口文档加载失败：'.length);
    expect(page.main.querySelector('img')).toBeNull();
  });
});
