// Test support only: the local control service's interface document and documentation page,
// read from the C++ tree, where the program embeds them from.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const docsDir = resolve(__dirname, '../../../src/local_control/docs');

export const documentPath = resolve(docsDir, 'openapi.json');
export const documentText = readFileSync(documentPath, 'utf8');
export const pageHtml = readFileSync(resolve(docsDir, 'api-docs.html'), 'utf8');

/** A fresh, freely mutable copy of the interface document. */
export function freshDocument(): Record<string, any> {
  return JSON.parse(documentText) as Record<string, any>;
}
