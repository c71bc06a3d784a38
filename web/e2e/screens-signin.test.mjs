// The start-up and sign-in screens in the real page, against the fake account server, with the session kept
// in a real keyring so that it survives a restart of the application.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './harness.mjs';
import { authorizeInBrowser, closeWindow, ribbon, screenshot, startApp, startFakes, startKeyring, windowDestroyed } from './account.mjs';

describe('start-up and sign-in screens', () => {
  // One browser for the file; each start of the application gets its own context in it.
  let fakes, keyring, browser, work;
  const folders = () => ({ dataHome: join(work, 'data'), stateHome: join(work, 'state') });
  before(async () => {
    fakes = await startFakes();
    keyring = await startKeyring();
    work = mkdtempSync(join(tmpdir(), 'tolvix-signin-'));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await fakes?.stop();
    keyring?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a first start shows the sign-in screen; "Annuler" during the sign-in returns to it without an error', async (t) => {
    for (const colorScheme of ['light', 'dark']) {
      const app = await startApp({ fakes, keyring, browser, t, ...folders(), colorScheme });
      try {
        const signIn = app.page.getByRole('button', { name: 'Se connecter avec mon compte Dravem' });
        await signIn.waitFor();
        assert.equal(await app.page.getByRole('heading', { name: 'Connexion' }).count(), 1);
        assert.equal(await app.page.locator('.alert').count(), 0);
        await screenshot(app.page, `signin-${colorScheme}`);
        if (colorScheme === 'dark') break;

        await signIn.click();
        await app.page.getByRole('heading', { name: 'Terminez la connexion dans votre navigateur' }).waitFor();
        assert.match(await app.page.locator('.signin-waiting').innerText(), /account\.dravem\.com/);
        await app.page.getByRole('button', { name: 'Annuler' }).click();
        await signIn.waitFor();
        assert.equal(await app.page.locator('.alert').count(), 0, 'a cancellation is no error');
        assert.deepEqual(app.errors, []);
      } finally {
        await app.stop();
      }
    }
  });

  test('signing in lands in the main window in the language of the profile, and a restart restores the session', async (t) => {
    // The browser speaks English; the account's profile is French.
    let app = await startApp({ fakes, keyring, browser, t, ...folders(), locale: 'en-US' });
    try {
      await app.page.getByRole('heading', { name: 'Sign in' }).waitFor();
      await app.page.locator('.signin-actions .btn-primary').click();
      await authorizeInBrowser(app, fakes);
      await ribbon(app.page).waitFor();
      await app.page.getByRole('button', { name: 'Fichier' }).waitFor();
      assert.equal(await app.page.getByRole('tab', { name: 'Accueil' }).count(), 1);
      assert.match(await app.page.locator('.rb-user').innerText(), /Boulangerie Martin/);
      await app.page.locator('.statusbar').getByText('Sans titre.tolvix').waitFor();
      await closeWindow(app);
      await windowDestroyed(app);
    } finally {
      await app.stop();
    }

    app = await startApp({ fakes, keyring, browser, t, ...folders() });
    try {
      await ribbon(app.page).waitFor();
      assert.equal(await app.page.locator('.signin').count(), 0, 'no sign-in screen on the way');
      assert.equal((await app.control('opened')).urls.length, 0, 'no browser opened');
      await closeWindow(app);
      await windowDestroyed(app);
    } finally {
      await app.stop();
    }
  });

  test('"Changer de compte" opens the browser at once; "Se déconnecter" does not', async (t) => {
    const app = await startApp({ fakes, keyring, browser, t, ...folders() });
    try {
      await ribbon(app.page).waitFor();
      await app.page.getByRole('tab', { name: 'Compte' }).click();
      await app.page.getByRole('button', { name: 'Changer de compte' }).click();
      await app.page.getByRole('heading', { name: 'Terminez la connexion dans votre navigateur' }).waitFor();
      await authorizeInBrowser(app, fakes);
      await ribbon(app.page).waitFor();
      const opened = (await app.control('opened')).urls.length;
      assert.equal(opened, 1);

      await app.page.getByRole('tab', { name: 'Compte' }).click();
      await app.page.getByRole('button', { name: 'Se déconnecter' }).click();
      const signIn = app.page.getByRole('button', { name: 'Se connecter avec mon compte Dravem' });
      await signIn.waitFor();
      await app.page.waitForTimeout(300);
      assert.equal((await app.control('opened')).urls.length, opened, 'no browser after signing out');

      // Signed in again, for the restore below.
      await signIn.click();
      await authorizeInBrowser(app, fakes, opened);
      await ribbon(app.page).waitFor();
      await closeWindow(app);
      await windowDestroyed(app);
    } finally {
      await app.stop();
    }
  });

  test('a restore that fails shows its error with "Réessayer"', async (t) => {
    // The stored session from the test above needs the account server, which is gone now.
    await fakes.stop();
    const app = await startApp({ fakes, keyring, browser, t, ...folders() });
    try {
      const retry = app.page.getByRole('button', { name: 'Réessayer' });
      await retry.waitFor();
      const error = await app.page.locator('.alert').innerText();
      assert.ok(error.length > 0);
      assert.equal(await app.page.getByRole('button', { name: 'Se reconnecter dans le navigateur' }).count(), 1);
      await retry.click();
      await retry.waitFor();
      assert.equal(await app.page.locator('.alert').count(), 1);
    } finally {
      await app.stop();
      fakes = null;
    }
  });
});
