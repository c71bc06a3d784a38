// @vitest-environment jsdom
import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { fillPlaceholders, setPageLanguage, tr, trContext, trCount, trRich, useLanguage } from './index';

beforeEach(() => setPageLanguage('fr'));
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

async function freshLanguage(stored: string | null, browser: string) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem('tolvix.locale', stored);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(browser);
  return (await import('./language')).pageLanguage();
}

describe('page language at start', () => {
  it.each([
    [null, 'en_GB', 'en'],
    [null, 'EN_us', 'en'],
    [null, 'de-DE', 'fr'],
    [null, 'english', 'fr'],
    ['en', 'fr-FR', 'en'],
    ['fr', 'en-US', 'fr'],
    ['de', 'en-US', 'en'],
  ])('stored %s with browser %s gives %s', async (stored, browser, expected) => {
    expect(await freshLanguage(stored, browser)).toBe(expected);
  });

  it('falls back to the browser when storage is refused', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(await freshLanguage(null, 'en-GB')).toBe('en');
  });

  it('tells the change callback at once and on each change only, and notifies subscribers', async () => {
    vi.resetModules();
    const language = await import('./language');
    language.setPageLanguage('fr');
    const calls: string[] = [];
    const notified = vi.fn();
    language.setLanguageCallback((l) => calls.push(l));
    language.subscribeLanguage(notified);
    language.setPageLanguage('en');
    language.setPageLanguage('en');
    expect(calls).toEqual(['fr', 'en']);
    expect(notified).toHaveBeenCalledOnce();
    expect(language.pageLocale()).toBe('en-US');
    expect(localStorage.getItem('tolvix.locale')).toBe('en');
  });
});

describe('trCount', () => {
  const singular = '{field} : vide pour {n} destinataire';
  const plural = '{field} : vide pour {n} destinataires';
  it.each([
    ['fr', 0, 'Nom : vide pour 0 destinataire'],
    ['fr', 1, 'Nom : vide pour 1 destinataire'],
    ['fr', 1.5, 'Nom : vide pour 1,5 destinataire'],
    ['fr', 2, 'Nom : vide pour 2 destinataires'],
    ['fr', 1234, 'Nom : vide pour 1\u202f234 destinataires'],
    ['fr', -3, 'Nom : vide pour -3 destinataires'],
    ['en', 0, 'Nom: empty for 0 recipients'],
    ['en', 1, 'Nom: empty for 1 recipient'],
    ['en', 1234, 'Nom: empty for 1,234 recipients'],
  ] as const)('in %s with %d', (language, n, expected) => {
    setPageLanguage(language);
    expect(trCount(n, singular, plural, { field: 'Nom' })).toBe(expected);
  });

  it('lets a given n replace the formatted count', () => {
    expect(trCount(2, singular, plural, { field: 'Nom', n: '2,00' })).toBe('Nom : vide pour 2,00 destinataires');
  });
});

describe('tr and trContext', () => {
  it('translates in English only, and keeps an unknown text', () => {
    expect(tr('Annuler')).toBe('Annuler');
    setPageLanguage('en');
    expect(tr('Annuler')).toBe('Cancel');
    expect(tr('Texte sans traduction')).toBe('Texte sans traduction');
  });

  it('prefers the entry of the context, then the plain entry', () => {
    setPageLanguage('en');
    expect(trContext('écran de connexion', 'Connexion')).toBe('Sign in');
    expect(trContext('bouton', 'Annuler')).toBe('Cancel');
    setPageLanguage('fr');
    expect(trContext('écran de connexion', 'Connexion')).toBe('Connexion');
  });

  it.each([
    ['Votre e-mail et votre E-mail', 'Votre e\u2011mail et votre E\u2011mail'],
    ['e-mail', 'e-mail'],
    ['« {name} » enregistré.', '«\u00a0{name}\u00a0» enregistré.'],
    ['cochez « customers » et « addresses »', 'cochez «\u00a0customers\u00a0» et «\u00a0addresses\u00a0»'],
    ['«serré»', '«serré»'],
  ])('puts a non-breaking hyphen and non-breaking spaces inside guillemets in "%s" only when it holds a space', (text, expected) => {
    expect(tr(text)).toBe(expected);
  });

  it.each([
    ['{a} et {b}', { a: 'x' }, 'x et {b}'],
    ['{a}/{a}', { a: 3 }, '3/3'],
    ['[{a}]', { a: null }, '[]'],
    ['{a}', undefined, '{a}'],
    ['{{Nom}} {1x} {', { Nom: 'x', '1x': 'y' }, '{x} y {'],
    ['{e}', { e: '{e}' }, '{e}'],
  ])('fillPlaceholders(%s)', (text, values, expected) => {
    expect(fillPlaceholders(text, values)).toBe(expected);
  });
});

describe('trRich', () => {
  it('puts elements at their placeholders and keeps every text as text', () => {
    const { container } = render(
      <p>{trRich('Écrivez à {mail} <b>{x}</b> {other}', { mail: <a href="mailto:a@b.c">a@b.c</a> })}</p>,
    );
    expect(container.querySelector('a')?.textContent).toBe('a@b.c');
    expect(container.querySelector('b')).toBeNull();
    expect(container.textContent).toBe('Écrivez à a@b.c <b>{x}</b> {other}');
  });
});

describe('useLanguage', () => {
  it('draws a component again in the new language', () => {
    function Label() {
      useLanguage();
      return <span>{tr('Annuler')}</span>;
    }
    const { container } = render(<Label />);
    expect(container.textContent).toBe('Annuler');
    act(() => setPageLanguage('en'));
    expect(container.textContent).toBe('Cancel');
  });
});
