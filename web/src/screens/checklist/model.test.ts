// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageLanguage } from '../../foundation/i18n';
import {
  dialogItems,
  fixButton,
  fixLabel,
  fixRedundant,
  hasActions,
  hasDetails,
  mayContinue,
  needsDialog,
  sections,
  showTarget,
  summaryChips,
  type CheckItem,
  type ChecklistResult,
} from './model';
import { showElement } from './showElement';

const item = (id: string, status: string, more: Partial<CheckItem> = {}): CheckItem => ({
  id,
  group: 'Message',
  label: id,
  status,
  summary: `${id} summary`,
  details: [],
  fix: null,
  show: null,
  ...more,
});

const result = (items: CheckItem[]): ChecklistResult => ({
  items,
  errors: items.filter((i) => i.status === 'error').length,
  warnings: items.filter((i) => i.status === 'warn').length,
  online: true,
  at: '2025-03-04T10:00:00Z',
});

beforeEach(() => setPageLanguage('fr'));

describe('fix actions', () => {
  it('labels every fix key, and an unknown one "Corriger"', () => {
    expect(['message', 'send', 'test', 'recipients', 'invalid', 'senders', 'credits', 'autre'].map(fixLabel)).toEqual([
      'Page Message',
      'Filtres & envoi',
      'Envoyer un test',
      'Destinataires',
      'Voir la liste',
      'Gérer mes expéditeurs',
      'Obtenir du crédit',
      'Corriger',
    ]);
  });

  it.each([
    ['message', 'encoding', true],
    ['test', 'batches', true],
    ['send', 'batches', true],
    ['test', 'testSend', true],
    ['recipients', 'import', true],
    ['senders', 'sender', false],
    ['credits', null, false],
    [null, 'text', false],
    ['message', 'inconnu', false],
  ])('fix %s with show %s is redundant: %s', (fix, show, redundant) => {
    expect(fixRedundant(fix, show)).toBe(redundant);
  });

  it('offers no fix the page answers itself, nor a redundant one', () => {
    const point = { id: 'test', status: 'warn', summary: '', fix: 'test', show: null };
    expect(fixButton(point, ['send', 'test'])).toBeNull();
    expect(fixButton(point, ['message'])).toBe('test');
    expect(fixButton({ ...point, fix: 'send', show: 'batches' })).toBeNull();
    expect(fixButton({ ...point, fix: 'senders', show: 'sender' })).toBe('senders');
  });

  it('maps the show keys to their pages', () => {
    expect(['sender', 'vocalization', 'filters', 'testSend', 'clean', 'x'].map(showTarget)).toEqual([
      'message',
      'message',
      'send',
      'send',
      'recipients',
      null,
    ]);
  });

  it('gives an ok point no actions even with a key', () => {
    expect(hasActions(item('a', 'ok', { fix: 'send' }))).toBe(false);
    expect(hasActions(item('a', 'info', { show: 'strategy' }))).toBe(true);
    expect(hasActions(item('a', 'warn'))).toBe(false);
  });
});

describe('list, dialog and summary', () => {
  it('toggles details only when they say more than the summary', () => {
    expect(hasDetails(item('a', 'ok', { details: ['a summary'] }))).toBe(false);
    expect(hasDetails(item('a', 'ok', { details: ['autre'] }))).toBe(true);
    expect(hasDetails(item('a', 'ok', { details: ['a summary', 'b'] }))).toBe(true);
    expect(hasDetails(item('a', 'ok'))).toBe(false);
  });

  it('groups by first appearance and filters by status', () => {
    const items = [
      item('recipients', 'ok', { group: 'Destinataires' }),
      item('length', 'warn'),
      item('test', 'warn', { group: 'Envoi' }),
      item('coverage', 'warn', { group: 'Destinataires' }),
    ];
    expect(sections(items).map((s) => [s.group, s.items.map((i) => i.id)])).toEqual([
      ['Destinataires', ['recipients', 'coverage']],
      ['Message', ['length']],
      ['Envoi', ['test']],
    ]);
    expect(sections(items, ['ok']).map((s) => s.group)).toEqual(['Destinataires']);
  });

  it('lists errors, then warnings, then unknown points in the dialog, keeping their order', () => {
    const items = [
      item('a', 'warn'),
      item('b', 'ok'),
      item('c', 'unknown'),
      item('d', 'error'),
      item('e', 'info'),
      item('f', 'warn'),
      item('g', 'error'),
    ];
    expect(dialogItems(items).map((i) => i.id)).toEqual(['d', 'g', 'a', 'f', 'c']);
  });

  it('lets the user go on with warnings only', () => {
    const warned = result([item('a', 'warn'), item('b', 'unknown')]);
    expect([needsDialog(warned), mayContinue(warned)]).toEqual([true, true]);
    const blocked = result([item('a', 'warn'), item('b', 'error')]);
    expect([needsDialog(blocked), mayContinue(blocked)]).toEqual([true, false]);
    expect(needsDialog(result([item('a', 'unknown'), item('b', 'ok')]))).toBe(false);
  });

  it('counts the chips with their plural forms', () => {
    const chips = summaryChips(result([item('a', 'error'), item('b', 'warn'), item('c', 'warn'), item('d', 'ok')]));
    expect(chips).toEqual([
      { tone: 'ko', text: '1 problème bloquant' },
      { tone: 'warn', text: '2 avertissements' },
      { tone: 'ok', text: '1 point en ordre' },
    ]);
    expect(summaryChips(result([item('a', 'info')]))).toEqual([{ tone: 'ok', text: '0 point en ordre' }]);
  });
});

describe('showElement', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    Element.prototype.scrollIntoView = vi.fn();
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('waits for a late element, highlights it and focuses the field inside', () => {
    showElement('filters');
    vi.advanceTimersByTime(120);
    document.body.innerHTML = '<section data-show="filters"><button>b</button><input id="limit"></section>';
    vi.advanceTimersByTime(50);
    const section = document.querySelector('[data-show="filters"]')!;
    expect(section.classList.contains('show-me')).toBe(true);
    expect(document.activeElement?.id).toBe('limit');
    vi.advanceTimersByTime(3000);
    expect(section.classList.contains('show-me')).toBe(false);
  });

  it('gives up after 40 tries without an error', () => {
    const query = vi.spyOn(document, 'querySelectorAll');
    showElement('never');
    vi.advanceTimersByTime(10_000);
    expect(query).toHaveBeenCalledTimes(40);
  });
});

afterEach(() => setPageLanguage('fr'));
