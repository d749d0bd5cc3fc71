// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { canSavePassword, canSubmit, cycleFocus, keepSelection } from './lockScreen';

const items = (...disabled: boolean[]) => disabled.map((d) => ({ disabled: d }));

describe('lock screen focus cycle', () => {
  it.each([
    // disabled flags of field, eye, submit; focused index; backwards; next
    [[false, false, false], 0, false, 1],
    [[false, false, false], 1, false, 2],
    [[false, false, false], 2, false, 0],
    [[false, false, false], 0, true, 2],
    [[false, false, false], 2, true, 1],
    [[false, false, true], 1, false, 0],
    [[false, false, true], 0, true, 1],
    [[false, false, false], -1, false, 0],
    [[false, false, false], -1, true, 2],
    [[true, true, true], 0, false, -1],
  ])('controls disabled %j, focus on %i, backwards %s: next is %i', (disabled, current, backwards, want) => {
    expect(cycleFocus(items(...disabled), current, backwards)).toBe(want);
  });

  it.each([
    ['', false, false],
    ['', true, false],
    ['pw', true, false],
    ['pw', false, true],
    [' ', false, true],
  ])('unlock with %j while busy %s may run: %s', (value, busy, want) => {
    expect(canSubmit(value, busy)).toBe(want);
  });

  it.each([
    ['', false, false],
    ['   ', false, false],
    ['\t ', false, false],
    ['  pw', false, true],
    ['pw', true, false],
  ])('saving %j while saving %s is offered: %s', (text, saving, want) => {
    expect(canSavePassword(text, saving)).toBe(want);
  });

  it('the selection is put back after the input changed type', () => {
    const input = document.createElement('input');
    input.value = 'secret';
    document.body.append(input);
    input.setSelectionRange(1, 4, 'backward');
    const restore = keepSelection(input);
    input.type = 'password';
    input.setSelectionRange(0, 0);
    input.type = 'text';
    restore();
    expect([input.selectionStart, input.selectionEnd, input.selectionDirection]).toEqual([1, 4, 'backward']);
    input.remove();
  });
});
