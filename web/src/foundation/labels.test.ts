import { describe, expect, it } from 'vitest';
import { emptyFinder, finderActive, highlightColor, highlightName, type Finder } from './labels';

describe('highlights', () => {
  it.each([
    [1, 'Bleu clair', 'var(--hl-1)'],
    [10, 'Vert foncé', 'var(--hl-10)'],
    [0, null, null],
    [11, null, null],
    [2.5, null, null],
    ['3', null, null],
    [null, null, null],
  ])('code %j', (code, name, colour) => {
    expect(highlightName(code)).toBe(name);
    expect(highlightColor(code)).toBe(colour);
  });
});

describe('finderActive', () => {
  it.each<[string, Partial<Finder>, boolean]>([
    ['the empty filter', {}, false],
    ['a blank text', { text: '  \t' }, false],
    ['a text', { text: ' a ' }, true],
    ['a highlight', { highlights: [2] }, true],
    ['no highlight', { highlightNone: true }, true],
    ['a rule', { rules: [{ field: 'phone', op: 'contains', value: '6' }] }, true],
    ['the any flag alone', { any: true }, false],
    ['a state', { states: ['ok'] }, true],
    ['sent false', { sent: false }, true],
    ['a country', { countries: ['FR'] }, true],
    ['mobile false', { mobile: false }, true],
    ['a status', { statuses: ['failed'] }, true],
    ['replied false', { replied: false }, true],
    ['a result', { results: { group: 1 } }, true],
  ])('%s', (_, change, expected) => {
    expect(finderActive({ ...emptyFinder, ...change })).toBe(expected);
  });

  it('is false without a filter', () => {
    expect(finderActive(null)).toBe(false);
  });
});
