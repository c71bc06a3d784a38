// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from './bridge/fakeHost';

afterEach(() => {
  removeFakeHost();
  localStorage.clear();
});

describe('startFoundation', () => {
  it('forgets a pending sign-in and tells the back end the language once, then on each change', async () => {
    vi.resetModules();
    localStorage.setItem('tolvix.oauth', '{}');
    localStorage.setItem('tolvix.locale', 'fr');
    const invoke = installFakeHost(async () => {
      throw 'Paramètres invalides : x';
    });
    const { startFoundation } = await import('./startup');
    const { setPageLanguage } = await import('./i18n');
    startFoundation();
    setPageLanguage('en');
    await Promise.resolve();
    expect(localStorage.getItem('tolvix.oauth')).toBeNull();
    expect(invoke.mock.calls.map((c) => (c as unknown[])[1])).toEqual([
      { cmd: 'i18n_set', args: { locale: 'fr' }, apiUrl: 'https://api.dravem.com' },
      { cmd: 'i18n_set', args: { locale: 'en' }, apiUrl: 'https://api.dravem.com' },
    ]);
  });
});
