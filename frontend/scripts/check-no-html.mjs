// Fails when page code could turn outside text into markup: `{@html`, innerHTML/outerHTML
// writes, insertAdjacentHTML, document.write, or DOMParser/createContextualFragment.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const root = new URL('../src', import.meta.url).pathname;
const patterns = [
  /\{@html/,
  /\.(?:inner|outer)HTML\b/,
  /insertAdjacentHTML/,
  /document\.write(?:ln)?\s*\(/,
  /createContextualFragment/,
  /\bDOMParser\b/,
  /srcdoc/,
];

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) yield* files(p);
    else if (/\.(svelte|ts|js|mjs)$/.test(name)) yield p;
  }
}

const found = [];
for (const file of files(root)) {
  readFileSync(file, 'utf8')
    .split('\n')
    .forEach((line, i) => {
      if (patterns.some((re) => re.test(line))) found.push(`${relative(process.cwd(), file)}:${i + 1}: ${line.trim()}`);
    });
}
if (found.length > 0) {
  console.error('HTML built from strings is not allowed in frontend/src:\n' + found.join('\n'));
  process.exit(1);
}
console.log('no-html check: ok');
