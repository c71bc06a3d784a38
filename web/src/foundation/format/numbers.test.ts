import { beforeEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../i18n';
import { countryFlag, formatNumber, parseDecimal } from './numbers';

beforeEach(() => setPageLanguage('fr'));

describe('formatNumber', () => {
  it.each([
    ['fr', 1234, undefined, '1\u202f234'],
    ['fr', 1234567.891, { maximumFractionDigits: 2 }, '1\u202f234\u202f567,89'],
    ['fr', 999, undefined, '999'],
    ['en', 1234567.891, { maximumFractionDigits: 2 }, '1,234,567.89'],
  ] as const)('in %s formats %d', (language, n, options, expected) => {
    setPageLanguage(language);
    expect(formatNumber(n, options)).toBe(expected);
  });
});

describe('parseDecimal', () => {
  it.each([
    [12.5, 12.5],
    ['12,5', 12.5],
    ['  7.25 ', 7.25],
    ['1,5,0', 0],
    ['12abc', 0],
    ['', 0],
    [null, 0],
    [undefined, 0],
    [Number.POSITIVE_INFINITY, 0],
    ['1e400', 0],
    ['-0,75', -0.75],
  ])('%s gives %d', (value, expected) => {
    expect(parseDecimal(value)).toBe(expected);
  });
});


describe('countryFlag', () => {
  it.each([
    ['FR', '\u{1F1EB}\u{1F1F7}'],
    ['fr', ''],
    ['FRA', ''],
    ['', ''],
  ])('%s gives %s', (code, expected) => {
    expect(countryFlag(code)).toBe(expected);
  });
});
