import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { checkPassword, constantTimeEqual, hashPassword, makeSalt, passwordIsSet, toHex } from './password';

const nodeSha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

describe('password hash', () => {
  it.each([
    // Published SHA-256 vectors, split between salt and password: the hash covers salt + password.
    ['', '', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['ab', 'c', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq', '', '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1'],
  ])('salt %j + password %j gives the published digest', async (salt, password, want) => {
    expect(await hashPassword(salt, password)).toBe(want);
  });

  it.each([
    ['0123456789abcdef0123456789abcdef', '  leading spaces'],
    ['0123456789abcdef0123456789abcdef', 'trailing  '],
    ['ffeeddccbbaa99887766554433221100', ' 密码 пароль 🔒'],
  ])('hashes the UTF-8 bytes of salt %j and password %j exactly as given', async (salt, password) => {
    expect(await hashPassword(salt, password)).toBe(nodeSha(salt + password));
    expect(await hashPassword(salt, password.trim())).not.toBe(nodeSha(salt + password));
  });

  it('a salt is 16 random bytes as 32 lower-case hex digits', () => {
    const salt = makeSalt((bytes) => bytes.forEach((_, i) => (bytes[i] = i * 17)));
    expect(salt).toBe('00112233445566778899aabbccddeeff');
    expect(makeSalt()).toMatch(/^[0-9a-f]{32}$/);
    expect(makeSalt()).not.toBe(makeSalt());
    expect(toHex(new Uint8Array([0, 9, 255]))).toBe('0009ff');
  });
});

describe('password check', () => {
  const salt = '9f86d081884c7d659a2feaa0c55ad015';
  const hash = nodeSha(salt + ' secret');

  it.each([
    [' secret', hash, true],
    [' secret', hash.toUpperCase(), true],
    ['secret', hash, false],
    [' secret ', hash, false],
    [' secret', hash.slice(0, 63), false],
    [' secret', `${hash}0`, false],
    [' secret', '', false],
  ])('password %j against the stored hash %j: %s', async (password, stored, want) => {
    expect(await checkPassword(password, salt, stored)).toBe(want);
  });

  it.each([
    ['abc', 'abc', true],
    ['abc', 'abd', false],
    ['abc', 'xbc', false],
    ['abc', 'ab', false],
    ['', '', true],
  ])('constant-time equality of %j and %j: %s', (a, b, want) => {
    expect(constantTimeEqual(a, b)).toBe(want);
  });

  it.each([
    [null, false],
    [{}, false],
    [{ passwordHash: 'h', salt: null }, false],
    [{ passwordHash: null, salt: 's' }, false],
    [{ passwordHash: '  ', salt: 's' }, false],
    [{ passwordHash: 'h', salt: ' \t' }, false],
    [{ passwordHash: 'h', salt: 's' }, true],
  ])('a password counts as set for %j: %s', (access, want) => {
    expect(passwordIsSet(access)).toBe(want);
  });
});
