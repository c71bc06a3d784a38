// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { signInConfig } from '../foundation/constants';
import { pageLanguage, setPageLanguage, tr } from '../foundation/i18n';
import { resetLegacyNoticeForTests } from './LegacyNotice';
import { SignInScreen } from './SignInScreen';
import { installTestHost, removeTestHost, type TestHost } from './testHost';

const profile = { email: 'claire@example.fr', technicalId: 'TOL-1', accountName: 'Boulangerie', timezone: 'Europe/Paris', locale: 'fr-FR' };
let bridge: TestHost;

// A command answered when the test says so.
function pending() {
  let settle!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

beforeEach(() => {
  localStorage.clear();
  setPageLanguage('fr');
  resetLegacyNoticeForTests();
  bridge = installTestHost({ auth_cancel: () => null, auth_logout: () => null }, { legacy_status: () => ({ notice: false, rollback: false }) });
});

afterEach(() => {
  cleanup();
  removeTestHost();
});

function signInScreen(props: Partial<Parameters<typeof SignInScreen>[0]> = {}) {
  return render(
    <SignInScreen
      config={signInConfig()}
      onLoggedIn={() => {}}
      autoStart={false}
      onAutoStarted={() => {}}
      restoreError={null}
      onRetryRestore={() => {}}
      {...props}
    />,
  );
}

const startButton = () => screen.getByRole('button', { name: 'Se connecter avec mon compte Dravem' });

describe('sign-in screen', () => {
  it.each([
    ['fr', 'Connexion annulée.'],
    ['en', 'Sign-in cancelled.'],
  ] as const)('returns to idle without an error box when the sign-in is cancelled (%s)', async (language, answer) => {
    setPageLanguage(language);
    const login = pending();
    bridge.on('auth_login', () => login.promise);
    signInScreen();
    fireEvent.click(screen.getByRole('button', { name: tr('Se connecter avec mon compte Dravem') }));
    expect(await screen.findByRole('heading', { name: tr('Terminez la connexion dans votre navigateur') })).toBeTruthy();
    expect(screen.getByText('account.dravem.com')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: tr('Annuler') }));
    expect(bridge.calls.map((c) => c.name)).toContain('auth_cancel');
    await act(async () => login.reject(answer));
    expect(screen.getByRole('button', { name: tr('Se connecter avec mon compte Dravem') })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a failed sign-in above the button, which starts it again', async () => {
    bridge.on('auth_login', () => Promise.reject('Le serveur de connexion ne répond pas.'));
    signInScreen();
    fireEvent.click(startButton());
    expect((await screen.findByRole('alert')).textContent).toBe('Le serveur de connexion ne répond pas.');
    fireEvent.click(startButton());
    await screen.findByRole('alert');
    expect(bridge.calls.filter((c) => c.name === 'auth_login')).toHaveLength(2);
    expect(bridge.calls[0].args.config).toEqual(signInConfig());
  });

  it('after a failed restore offers "Réessayer" and a fresh sign-in', async () => {
    const retry = vi.fn();
    signInScreen({ restoreError: 'Réseau injoignable', onRetryRestore: retry });
    expect(screen.getByRole('alert').textContent).toBe('Réseau injoignable');
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    expect(retry).toHaveBeenCalledOnce();
    expect(screen.getByRole('button', { name: 'Se reconnecter dans le navigateur' })).toBeTruthy();
  });

  it('starts the sign-in by itself once when asked to', async () => {
    const login = pending();
    bridge.on('auth_login', () => login.promise);
    const started = vi.fn();
    const view = signInScreen({ autoStart: true, onAutoStarted: started });
    view.rerender(
      <SignInScreen config={signInConfig()} onLoggedIn={() => {}} autoStart onAutoStarted={started} restoreError={null} onRetryRestore={() => {}} />,
    );
    await screen.findByRole('heading', { name: 'Terminez la connexion dans votre navigateur' });
    expect(started).toHaveBeenCalledOnce();
    expect(bridge.calls.filter((c) => c.name === 'auth_login')).toHaveLength(1);
  });

  it('outside the application disables the sign-in and says why', () => {
    removeTestHost();
    signInScreen({ autoStart: true });
    expect((startButton() as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("La connexion SSO n'est disponible que dans l'application installée.")).toBeTruthy();
  });
});

describe('root', () => {
  it('restores a stored session without the sign-in screen, in the language of the profile', async () => {
    setPageLanguage('fr');
    bridge.on('auth_restore', () => ({ ...profile, locale: 'en_US' }));
    render(<App />);
    expect(screen.getByText('Ouverture de votre session…')).toBeTruthy();
    await vi.waitFor(() => expect(pageLanguage()).toBe('en'));
    expect(document.querySelector('.signin')).toBeNull();
  });

  it('shows the sign-in screen when no session is stored, and the restore error with "Réessayer" when it fails', async () => {
    bridge.on('auth_restore', () => null);
    render(<App />);
    await screen.findByRole('button', { name: 'Se connecter avec mon compte Dravem' });
    expect(screen.queryByRole('alert')).toBeNull();
    cleanup();

    let attempts = 0;
    bridge.on('auth_restore', () => Promise.reject(`Échec ${++attempts}`));
    render(<App />);
    expect((await screen.findByRole('alert')).textContent).toBe('Échec 1');
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Échec 2'));
  });

  it('shows the welcome notice before sign-in once, and dismisses it once when asked', async () => {
    bridge.on('auth_restore', () => null);
    bridge.op('legacy_status', () => ({ notice: true, rollback: false }));
    bridge.op('legacy_notice_dismiss', () => null);
    render(<App />);
    const notice = await screen.findByRole('dialog', { name: 'Bienvenue dans le nouvel Tolvix' });
    expect(screen.queryByRole('button', { name: 'Ouvrir une ancienne campagne…' })).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Ne plus afficher ce message' }));
    fireEvent.click(screen.getByRole('button', { name: "C'est noté" }));
    await vi.waitFor(() => expect(notice.isConnected).toBe(false));
    expect(bridge.ops().filter((o) => o.cmd === 'legacy_notice_dismiss')).toHaveLength(1);
  });
});
