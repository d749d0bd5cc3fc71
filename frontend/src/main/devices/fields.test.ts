import { describe, expect, it } from 'vitest';
import { filterPairCode, isPairCode, manualPort, parseEditedPort } from './fields';

describe('small input fields', () => {
  it.each([
    ['123456', '123456', true],
    ['1234567', '123456', true],
    ['12345', '12345', false],
    ['12a456', '12a456', false],
    ['１２３４５６', '１２３４５６', false],
    ['', '', false],
  ])('pairing code %j keeps %j (complete: %s)', (input, kept, ok) => {
    expect(filterPairCode(input)).toBe(kept);
    expect(isPairCode(filterPairCode(input))).toBe(ok);
  });

  it('accepts a code with spaces around it', () => {
    expect(isPairCode(' 123456 ')).toBe(true);
    expect(isPairCode('123 456')).toBe(false);
  });

  it.each([
    ['1', 1],
    ['65535', 65535],
    [' 37123 ', 37123],
    [5555, 5555],
    ['0', null],
    ['65536', null],
    ['70000', null],
    ['-1', null],
    ['12.5', null],
    ['1e3', null],
    ['', null],
    ['abc', null],
  ])('edited port %j reads as %j', (input, port) => {
    expect(parseEditedPort(input)).toBe(port);
  });

  it.each([
    ['', 5555],
    ['0', 5555],
    ['abc', 5555],
    [0, 5555],
    ['37123', 37123],
    [40000, 40000],
  ])('manual port field %j saves %j', (input, port) => {
    expect(manualPort(input)).toBe(port);
  });
});
