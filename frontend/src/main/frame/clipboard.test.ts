// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { copyText, type ClipboardEnv } from './clipboard';

interface Seen {
  value: string;
  readOnly: boolean;
  top: string;
  selected: string;
  inPage: boolean;
}

/** A document whose copy command reports `result` and records the box it was run on. */
function fakeDocument(result: boolean | 'throws'): { doc: Document; seen: Seen[]; commands: string[] } {
  const seen: Seen[] = [];
  const commands: string[] = [];
  const doc = document;
  doc.execCommand = (command: string) => {
    commands.push(command);
    const area = doc.querySelector('textarea')!;
    seen.push({
      value: area.value,
      readOnly: area.readOnly,
      top: area.style.top,
      selected: area.value.slice(area.selectionStart ?? 0, area.selectionEnd ?? 0),
      inPage: area.isConnected,
    });
    if (result === 'throws') throw new Error('no');
    return result;
  };
  return { doc, seen, commands };
}

beforeEach(() => document.body.replaceChildren());

describe('copy', () => {
  it('writes to the system clipboard in a secure context and runs no copy command', async () => {
    const { doc, commands } = fakeDocument(true);
    const written: string[] = [];
    const env: ClipboardEnv = { isSecureContext: true, clipboard: { writeText: async (t) => void written.push(t) }, document: doc };
    await copyText('scrcpy -s R58M', env);
    expect(written).toEqual(['scrcpy -s R58M']);
    expect(commands).toEqual([]);
  });

  const fallbacks: [string, Partial<ClipboardEnv>][] = [
    ['not a secure context', { isSecureContext: false, clipboard: { writeText: async () => {} } }],
    ['no clipboard', { isSecureContext: true, clipboard: null }],
    ['the clipboard refuses', { isSecureContext: true, clipboard: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) } }],
  ];
  for (const [name, partial] of fallbacks) {
    it(`falls back to the copy command over a hidden read-only box: ${name}`, async () => {
      const { doc, seen, commands } = fakeDocument(true);
      const before = document.createElement('button');
      document.body.append(before);
      before.focus();
      await copyText('scrcpy -s R58M -m 1024', { document: doc, isSecureContext: false, ...partial });
      expect(commands).toEqual(['copy']);
      expect(seen).toEqual([{ value: 'scrcpy -s R58M -m 1024', readOnly: true, top: '-1000px', selected: 'scrcpy -s R58M -m 1024', inPage: true }]);
      expect(document.querySelector('textarea')).toBeNull();
      expect(document.activeElement).toBe(before);
    });
  }

  for (const result of [false, 'throws'] as const) {
    it(`rejects with clipboard.unavailable when the copy command ${result === false ? 'reports failure' : 'throws'}, leaving no box behind`, async () => {
      const { doc } = fakeDocument(result);
      await expect(copyText('x', { isSecureContext: false, clipboard: null, document: doc })).rejects.toEqual({ code: 'clipboard.unavailable' });
      expect(document.querySelector('textarea')).toBeNull();
    });
  }
});
