import { describe, expect, it } from 'vitest';
import type { Message, SmsAnalysis } from '../../foundation/bridge/records';
import { freeFunctionName, editFunction, removeAt, blankFunction } from './functions';
import { adviceFor, applySubstitutions, hasShortenableLink, normalizeMessage, senderWarning, withRecentEmoji, stripMergeFields } from './message';

const message = (m: Partial<Message> = {}): Message => ({
  sender: null,
  text: '',
  encoding: 'auto',
  strategy: 'commercial',
  allowReply: false,
  vocalization: true,
  ...m,
});

const analysis = (a: Partial<SmsAnalysis> = {}): SmsAnalysis => ({
  encoding: 'gsm',
  chars: 10,
  parts: 1,
  perSms: 160,
  perPart: 153,
  substitutions: [],
  nonGsm: [],
  recommendAuto: false,
  remaining: 150,
  lastPart: 10,
  gsmParts: null,
  ...a,
});

describe('message rules', () => {
  it('normalises line breaks and the sender, and never keeps replies with a sender', () => {
    expect(normalizeMessage(message({ text: 'a\r\nb\rc', sender: '  ABC ', allowReply: true }))).toEqual(
      message({ text: 'a\nb\nc', sender: 'ABC', allowReply: false }),
    );
    expect(normalizeMessage(message({ sender: '   ', allowReply: true }))).toEqual(message({ sender: null, allowReply: true }));
  });

  it('replaces characters outside merge fields only, and counts a text of fields as empty', () => {
    expect(applySubstitutions('« {{Prénom « x}} » ok', [['«', '"'], ['»', '"']])).toBe('" {{Prénom « x}} " ok');
    expect(stripMergeFields('{{Nom}}{{phone}}')).toBe('');
  });

  it.each([
    ['https://exemple.fr/promo', true],
    ['voir www.exemple.fr', true],
    ['voir WWW2.exemple.fr', true],
    ['https://drvm.fr/abc', false],
    ['drvm.fr/abc', false],
    ['pas de lien, juste www', false],
  ])('finds a link to shorten in %j: %s', (text, expected) => {
    expect(hasShortenableLink(text)).toBe(expected);
  });

  it.each([
    ['9 SMS blocks', analysis({ parts: 9 }), 'auto', { kind: 'tooLong', parts: 9 }],
    ['8 SMS is allowed', analysis({ parts: 8 }), 'auto', null],
    ['GSM mode loses characters', analysis({ recommendAuto: true, substitutions: [['’', "'"]], nonGsm: ['😀'] }), 'gsm', { kind: 'gsmLoses', chars: ['’', '😀'] }],
    [
      'Unicode costs parts, with replacements',
      analysis({ encoding: 'unicode', parts: 2, substitutions: [['’', "'"]], gsmParts: 1 }),
      'auto',
      { kind: 'unicodeCosts', chars: ['’'], parts: 2, gsm: 1, replace: true },
    ],
    [
      'Unicode costs parts, nothing to replace',
      analysis({ encoding: 'unicode', parts: 2, nonGsm: ['😀', '🎉'], gsmParts: 1 }),
      'auto',
      { kind: 'unicodeCosts', chars: ['😀', '🎉'], parts: 2, gsm: 1, replace: false },
    ],
    ['Unicode at no cost', analysis({ encoding: 'unicode', parts: 1, nonGsm: ['😀'], gsmParts: 1 }), 'auto', null],
  ] as const)('advice: %s', (_name, a, encoding, expected) => {
    expect(adviceFor(a as SmsAnalysis, encoding)).toEqual(expected);
  });

  it('warns about a sender by its account state, whatever its case, and not when the senders could not be read', () => {
    const senders = { ok: ['abc'], pending: ['Wait'], blocked: ['Nope'] };
    expect(senderWarning(' ABC ', true, senders, false)).toBeNull();
    expect(senderWarning('wait', true, senders, false)).toBe('pending');
    expect(senderWarning('NOPE', true, senders, false)).toBe('blocked');
    expect(senderWarning('Other', true, senders, false)).toBe('unknown');
    expect(senderWarning('Other', true, senders, true)).toBeNull();
    expect(senderWarning('Other', false, senders, false)).toBeNull();
  });

  it('keeps recent emoji unique, most recent first, 16 at most', () => {
    const many = Array.from({ length: 16 }, (_, i) => String(i));
    expect(withRecentEmoji(['a', 'b', 'c'], 'b')).toEqual(['b', 'a', 'c']);
    expect(withRecentEmoji(many, 'x')).toEqual(['x', ...many.slice(0, 15)]);
  });
});

describe('functions', () => {
  const numbered = (n: number) => `Nouvelle fonction ${n}`;
  it('names a new function with the first free number, whatever the case of the taken names', () => {
    expect(freeFunctionName([], 'Nouvelle fonction', numbered)).toBe('Nouvelle fonction');
    const list = [blankFunction('Nouvelle fonction'), blankFunction('nouvelle fonction 2')];
    expect(freeFunctionName(list, 'Nouvelle fonction', numbered)).toBe('Nouvelle fonction 3');
  });

  it('selects the previous function after a deletion, and none once the list is empty', () => {
    const three = ['a', 'b', 'c'].map(blankFunction);
    expect(removeAt(three, 0)).toEqual({ list: three.slice(1), selected: 0 });
    expect(removeAt(three, 2).selected).toBe(1);
    expect(removeAt([three[0]], 0)).toEqual({ list: [], selected: null });
  });

  it('keeps a legacy condition through other edits and drops it once the condition changes', () => {
    const legacy = { ...blankFunction('Civ'), legacyCondition: '[Civilité]="M"' };
    expect(editFunction(legacy, { ifTrue: 'Monsieur' }).legacyCondition).toBe('[Civilité]="M"');
    expect(editFunction(legacy, { any: true })).not.toHaveProperty('legacyCondition');
  });
});
