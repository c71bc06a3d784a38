// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../../foundation/i18n';
import { exportBaseName, exportedToast, readExportChoices } from './exportChoices';

describe('export choices', () => {
  beforeEach(() => {
    window.localStorage.clear();
    setPageLanguage('fr');
  });

  it.each([
    ['{"format":"xlsx","sent":true}', { format: 'xlsx', separator: ';', encoding: 'utf8Bom', sent: true, country: false }],
    ['not json', { format: 'csv', separator: ';', encoding: 'utf8Bom', sent: false }],
    ['[1,2]', { format: 'csv', encoding: 'utf8Bom' }],
  ])('reads %s merged over the defaults', (stored, expected) => {
    window.localStorage.setItem('tol.export', stored);
    expect(readExportChoices()).toMatchObject(expected);
  });

  it.each([
    ['/home/a/Clients 2025.tolvix', 'Clients 2025'],
    ['C:\\camp\\Soldes.v2.tolvix', 'Soldes.v2'],
    ['/home/a/.tolvix', '.tolvix'],
    [null, 'destinataires'],
    ['/home/a/ .tolvix', 'destinataires'],
  ])('proposes a file name from %s', (path, expected) => {
    expect(exportBaseName(path)).toBe(expected);
  });

  it('adds the replaced-characters sentence only when characters were replaced', () => {
    expect(exportedToast({ path: '/x/liste.csv', rows: 1, replacedChars: 0 })).toBe('1 destinataire exporté dans «\u00a0liste.csv\u00a0».');
    expect(exportedToast({ path: 'C:\\x\\liste.csv', rows: 3, replacedChars: 2 })).toBe(
      '3 destinataires exportés dans «\u00a0liste.csv\u00a0». 2 caractères absents de Windows-1252 ont été remplacés par «\u00a0?\u00a0».',
    );
    expect(exportedToast({ path: '/x/l.csv', rows: 2, replacedChars: 1 })).toMatch(/ 1 caractère absent de Windows-1252 a été remplacé par «\u00a0\?\u00a0»\.$/);
  });
});
