import { describe, expect, it } from 'vitest';
import { errorText } from './errors';
import { translateIn } from './i18n';

const en = (k: string, p?: Record<string, unknown>) => translateIn('en', k, p);
const zh = (k: string, p?: Record<string, unknown>) => translateIn('zh', k, p);

describe('errorText', () => {
  it.each([
    ['a plain text', 'adb 不可用', 'adb 不可用'],
    ['a script error', new Error('boom'), 'boom'],
    ['a translated code', { code: 'device.notFound' }, 'Device not found'],
    ['a translated code with detail', { code: 'proxy.duplicate', detail: 'https://x/' }, 'This address is already in the list: https://x/'],
    ['params fill placeholders', { code: 'controller.screenshotSaved', params: { path: '/tmp/a.png' } }, 'Screenshot saved to /tmp/a.png'],
    ['an unknown code with detail shows the detail', { code: 'nope.code', detail: '细节' }, '细节'],
    ['an unknown code alone shows the code', { code: 'nope.code' }, 'nope.code'],
    ['a number', 42, 'Unknown error'],
    ['an object without code', { message: 'x' }, 'Unknown error'],
    ['null', null, 'Unknown error'],
  ])('%s', (_name, value, expected) => {
    expect(errorText(en, value)).toBe(expected);
  });

  it('uses the Chinese separator in Chinese', () => {
    expect(errorText(zh, { code: 'proxy.duplicate', detail: 'https://x/' })).toBe('该地址已在列表中：https://x/');
  });

  it('gives the empty text without a value', () => {
    expect(errorText(en)).toBe('');
  });
});
