// @vitest-environment jsdom
import { screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestHost, removeTestHost } from './shell/testHost';

async function startPage() {
  vi.resetModules();
  await import('./main');
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  localStorage.clear();
  localStorage.setItem('tolvix.locale', 'fr');
});

afterEach(() => {
  vi.restoreAllMocks();
  removeTestHost();
});

describe('start-up', () => {
  it('forgets a pending sign-in, keeps other storage, and outside the application shows the sign-in screen', async () => {
    localStorage.setItem('tolvix.oauth', '{"state":"x"}');
    localStorage.setItem('tolvix.other', 'kept');
    await startPage();
    expect(localStorage.getItem('tolvix.oauth')).toBeNull();
    expect(localStorage.getItem('tolvix.other')).toBe('kept');
    const signIn = await screen.findByRole('button', { name: 'Se connecter avec mon compte Dravem' });
    expect((signIn as HTMLButtonElement).disabled).toBe(true);
  });

  it('inside the application tells the back end the page language, then restores the session', async () => {
    const host = installTestHost({ auth_restore: () => new Promise(() => {}) }, { i18n_set: () => 'fr', legacy_status: () => ({ notice: false }) });
    await startPage();
    expect(await screen.findByText('Ouverture de votre session…')).toBeTruthy();
    // The start-up notice question may come first: the order between the two is not the point.
    expect(host.ops()).toContainEqual({ cmd: 'i18n_set', args: { locale: 'fr' } });
    // The splash is drawn before the effect that asks for the session runs.
    await waitFor(() => expect(host.calls.map((c) => c.name)).toContain('auth_restore'));
  });

  it.each([
    ['the removal throws', () => vi.spyOn(Storage.prototype, 'removeItem')],
    ['storage itself is refused', () => vi.spyOn(window, 'localStorage', 'get')],
  ])('still starts when %s', async (_, spy) => {
    spy().mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    await startPage();
    expect(await screen.findByRole('img', { name: 'Tolvix' })).toBeTruthy();
  });
});
