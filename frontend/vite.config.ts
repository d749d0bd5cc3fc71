import { svelte } from '@sveltejs/vite-plugin-svelte';
import { resolve } from 'node:path';
import { createServer, type Plugin, type Rollup } from 'vite';
import { defineConfig } from 'vitest/config';

// Modules the main window's first module runs before its first paint: kept out of the shared
// chunk (the Svelte runtime and both dictionaries) so that paint does not wait for its compile.
const BOOT_MODULES = /\/src\/shared\/(?:(?:storage|theme|ipc|scale|fontVars|firstPaint|i18n\/choice)\.ts|base\.css)$/;
const LANGUAGES = ['zh', 'en'] as const;

// What the page's policy would refuse goes from the prerendered markup: the inline style
// attributes the server renderer writes for `style:` directives (hydration sets them again
// through the style object) and the inline handlers it writes to keep an image's load or error
// event for hydration (the app's own images; hydration attaches the real handlers).
function withoutInlineCode(html: string): string {
  return html
    .replace(/(<[a-zA-Z][^<>]*?)\sstyle="[^"]*"/g, '$1')
    .replace(/(<[a-zA-Z][^<>]*?)\son(?:load|error)="this\.__e=event"/g, '$1');
}

// The server renderer sees an asset by its source path; the page names the built file.
function withBuiltAssets(html: string, bundle: Rollup.OutputBundle): string {
  let out = html;
  for (const file of Object.values(bundle)) {
    if (file.type !== 'asset') continue;
    for (const source of file.originalFileNames) out = out.replaceAll(`"/${source}"`, `"./${file.fileName}"`);
  }
  const left = /(?:src|href)="\/[^"]*"/.exec(out);
  if (left) throw new Error(`prerender: an asset of the first view is not in the build: ${left[0]}`);
  return out;
}

// Module state the render leaves behind (stores, subscriptions) must not reach the next one:
// each language is rendered in a fresh module graph. The bridge is missing here, so what the
// app's modules try to tell the shell at load fails; only those failures are kept quiet.
async function renderFirstViews(root: string): Promise<Record<string, string>> {
  const server = await createServer({
    root,
    configFile: false,
    plugins: [svelte()],
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  const noBridge = (args: unknown[]) => args.some((a) => a instanceof Error && a.message === 'IPC bridge unavailable');
  const { error, warn } = console;
  console.error = (...args: unknown[]) => void (noBridge(args) || error(...args));
  console.warn = (...args: unknown[]) => void (noBridge(args) || warn(...args));
  const views: Record<string, string> = {};
  try {
    for (const lang of LANGUAGES) {
      server.moduleGraph.invalidateAll();
      const mod = (await server.ssrLoadModule('/src/main/prerender.ts')) as {
        renderFirstView: (lang: string) => { head: string; body: string };
      };
      const { head, body } = mod.renderFirstView(lang);
      if (head.trim() !== '') throw new Error(`prerender: the first view writes to the head: ${head}`);
      views[lang] = body;
    }
  } finally {
    console.error = error;
    console.warn = warn;
    await server.close();
  }
  return views;
}

// The CSS files of a chunk and of every chunk it imports statically: linked from the page, so
// the prerendered view paints styled before the chunk itself is loaded.
function cssOf(bundle: Rollup.OutputBundle, fileName: string, seen = new Set<string>()): string[] {
  if (seen.has(fileName)) return [];
  seen.add(fileName);
  const chunk = bundle[fileName];
  if (!chunk || chunk.type !== 'chunk') return [];
  const own = [...(chunk.viteMetadata?.importedCss ?? [])];
  return [...chunk.imports.flatMap((f) => cssOf(bundle, f, seen)), ...own];
}

// Renders the main window's first view with Svelte's server renderer at build time (one per
// language) into templates of index.html, and links the CSS of the app's chunk; the page's first
// module shows the template of its language and the app hydrates it.
function prerenderFirstView(): Plugin {
  let root = '';
  return {
    name: 'panelwright-prerender-first-view',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    transformIndexHtml: {
      order: 'post',
      async handler(html, ctx) {
        if (!ctx.filename.endsWith('/index.html') || !ctx.bundle) return html;
        const start = Object.values(ctx.bundle).find(
          (c): c is Rollup.OutputChunk => c.type === 'chunk' && c.moduleIds.some((id) => id.endsWith('/src/main/start.ts')),
        );
        if (!start) throw new Error('prerender: the chunk of src/main/start.ts is missing');
        const views = await renderFirstViews(root);
        const templates = LANGUAGES.map(
          (lang) => `\n    <template id="first-view-${lang}">${withBuiltAssets(withoutInlineCode(views[lang]), ctx.bundle!)}</template>`,
        ).join('');
        const links = cssOf(ctx.bundle, start.fileName)
          .filter((f, i, all) => all.indexOf(f) === i && !html.includes(`href="./${f}"`))
          .map((f) => `    <link rel="stylesheet" crossorigin href="./${f}">\n`)
          .join('');
        return html.replace(/\n\s*<\/head>/, `\n${links}  </head>`).replace('<div id="app"></div>', `<div id="app"></div>${templates}`);
      },
    },
  };
}

// Two pages share one module of common code (IPC client, texts, theme, fonts, scale,
// controller buttons), and a small one of what the main page's first module needs before its
// first paint. The shell embeds dist/ as it is, so keep file names content-hashed.
export default defineConfig({
  plugins: [svelte(), prerenderFirstView()],
  // Component tests mount Svelte's browser runtime in jsdom; the build resolves it anyway.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  base: './',
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(__dirname, 'index.html'),
        controller: resolve(__dirname, 'controller.html'),
      },
      output: {
        manualChunks(id) {
          if (BOOT_MODULES.test(id)) return 'boot';
          if (id.includes('/src/shared/') || id.includes('/node_modules/')) return 'shared';
          return undefined;
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    environment: 'node',
    testTimeout: 20000,
  },
});
