import { beforeEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../../foundation/i18n';
import { addedText, countRecognisedNumbers, drawnRows, emptyText, isMassiveRemoval, jobBar, jobStep, pagesToAsk, type ListJob } from './model';

beforeEach(() => setPageLanguage('fr'));

const plain = (text: string) => text.replace(/[\u202f\u00a0]/g, ' ');

describe('a removal', () => {
  it.each([
    [10, 500, false],
    [11, 500, true],
    [3, 3, true],
    [2, 3, false],
    [10, undefined, false],
  ])('of %i entries from a list of %s is massive: %s', (n, count, massive) => {
    expect(isMassiveRemoval(n, count)).toBe(massive);
  });
});

describe('the live count of the add dialog', () => {
  it.each([
    ['06 12 34 56 78\n12/05/2024 10:00', 1],
    ['1234', 0],
    ['06 12 34 56 78; +32 470 12 34 56, 0033612345679', 3],
    ['"2024-05-12" 0612345678\r\n2024-05-12T10:00', 0],
    ['Tél : 06 12 34 56 78', 0],
    ['12.05.24\n0612345678\t0698765432', 2],
    ['', 0],
  ])('%j counts %i', (text, n) => {
    expect(countRecognisedNumbers(text)).toBe(n);
  });
});

describe('the virtual grid', () => {
  it('draws ten rows beyond each edge and asks only the pages of its first and last rows', () => {
    expect(drawnRows(0, 400, 1000)).toEqual([0, 27]);
    expect(drawnRows(0, 400, 5)).toEqual([0, 5]);
    expect(drawnRows(195 * 24, 240, 1000)).toEqual([185, 215]);
    expect(drawnRows(0, 400, 0)).toEqual([0, 0]);
    const none = () => false;
    expect(pagesToAsk([185, 215], none, new Set())).toEqual([0, 1]);
    expect(pagesToAsk([185, 215], none, new Set([0]))).toEqual([1]);
    expect(pagesToAsk([185, 215], (row) => row === 200, new Set([0]))).toEqual([]);
    expect(pagesToAsk([0, 0], none, new Set())).toEqual([]);
    // A drawn range spanning three pages still asks only its two ends: its middle is never drawn.
    expect(pagesToAsk([150, 450], none, new Set())).toEqual([0, 2]);
  });
});

describe('the job progress', () => {
  const job = (j: Partial<ListJob>): ListJob => ({ op: 'add', phase: 'write', done: 0, total: 0, ...j });
  it('names the step from the record, or the busy label without one', () => {
    expect(jobStep(null, 'Synchronisation…')).toBe('Synchronisation…');
    expect(jobStep(job({ op: 'add' }), '')).toBe('Ajout des numéros…');
    expect(jobStep(job({ op: 'remove' }), '')).toBe('Retrait des numéros…');
    expect(jobStep(job({ phase: 'backup' }), '')).toBe('Copie de sécurité des entrées…');
    expect(jobStep(job({ phase: 'download', kind: 'bouncelist' }), '')).toBe('Lecture de la liste NPAI sur le serveur…');
    expect(jobStep(job({ phase: 'store', kind: 'blacklist' }), '')).toBe('Enregistrement de la liste des désabonnés…');
    expect(jobStep(job({ phase: 'export' }), '')).toBe('Export…');
  });
  it('fills the bar only for a counted write, store or export', () => {
    expect(jobBar(null)).toBeNull();
    expect(jobBar(job({ phase: 'download', done: 1, total: 4 }))).toBeNull();
    expect(jobBar(job({ phase: 'write', done: 0, total: 0 }))).toBeNull();
    expect(jobBar(job({ phase: 'store', done: 1, total: 3 }))).toEqual({ percent: 33, count: '1 / 3 numéros' });
    expect(jobBar(job({ phase: 'export', done: 5, total: 1 }))?.percent).toBe(100);
    expect(plain(jobBar(job({ phase: 'write', done: 1200, total: 2500 }))!.count)).toBe('1 200 / 2 500 numéros');
  });
});

describe('the texts', () => {
  it('lists the first five unreadable texts and keeps the toast long', () => {
    const seven = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
    expect(addedText('blacklist', 2, seven)).toEqual({
      text: '2 numéros ajoutés aux désabonnés. 7 numéros illisibles, ignorés : a, b, c, d, e….',
      long: true,
    });
    expect(addedText('bouncelist', 1, ['x'])).toEqual({ text: '1 numéro ajouté à la liste NPAI. 1 numéro illisible, ignoré : x.', long: true });
    expect(addedText('blacklist', 0, [])).toEqual({ text: '0 numéro ajouté aux désabonnés.', long: false });
  });
  it('says why the grid is empty', () => {
    expect(emptyText('0612', null)).toBe('Aucun numéro ne contient «\u00a00612\u00a0».');
    expect(emptyText('', '2026-03-10 10:00:00')).toBe('Liste vide.');
    expect(emptyText('', null)).toBe('Liste pas encore synchronisée.');
  });
});
