// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { exportDefaults, readJsonArray, readJsonObject, readStorage, removeStorage, storageKeys, writeJson, writeStorage } from './storage';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

const refused = () => {
  throw new DOMException('denied', 'SecurityError');
};

describe('local storage', () => {
  it('round-trips texts and JSON under the page keys', () => {
    writeStorage(storageKeys.locale, 'en');
    writeJson(storageKeys.testNumbers('u@api.dravem.com'), ['+33612345678']);
    expect(readStorage('tolvix.locale')).toBe('en');
    expect(readJsonArray('tol.testNumbers.u@api.dravem.com')).toEqual(['+33612345678']);
    removeStorage('tolvix.locale');
    expect(readStorage('tolvix.locale')).toBeNull();
  });

  it.each([
    ['not JSON', '[1,'],
    ['an object', '{"a":1}'],
    ['a number', '3'],
    ['null', 'null'],
  ])('reads an array stored as %s as empty', (_, stored) => {
    localStorage.setItem(storageKeys.recentEmojis, stored);
    expect(readJsonArray(storageKeys.recentEmojis)).toEqual([]);
  });

  it('merges stored export choices over the defaults, and ignores a stored array', () => {
    localStorage.setItem(storageKeys.exportChoices, '{"format":"xlsx","sent":true}');
    expect(readJsonObject(storageKeys.exportChoices, exportDefaults)).toEqual({ ...exportDefaults, format: 'xlsx', sent: true });
    localStorage.setItem(storageKeys.exportChoices, '["xlsx"]');
    expect(readJsonObject(storageKeys.exportChoices, exportDefaults)).toEqual(exportDefaults);
  });

  it('reads the defaults when reading throws', () => {
    localStorage.setItem('k', '[1]');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(refused);
    expect(readStorage('k')).toBeNull();
    expect(readJsonArray('k')).toEqual([]);
    expect(readJsonObject('k', { a: 0 })).toEqual({ a: 0 });
  });

  it('ignores a write or a removal that throws', () => {
    localStorage.setItem('k', 'old');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(refused);
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(refused);
    expect(() => {
      writeStorage('k', 'v');
      writeJson('k', { a: 1 });
      removeStorage('k');
    }).not.toThrow();
    expect(readStorage('k')).toBe('old');
  });

  it('tolerates the storage itself being refused, and a value that cannot be written as JSON', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => writeJson('k', cyclic)).not.toThrow();
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(refused);
    expect(readStorage('k')).toBeNull();
    expect(readJsonArray('k')).toEqual([]);
    expect(() => writeStorage('k', 'v')).not.toThrow();
    expect(() => removeStorage('k')).not.toThrow();
  });
});
