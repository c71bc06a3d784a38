// The help tab's about dialog and its update check against the fake download server: a newer version is
// offered, and an installation whose package fails its signature check gives the campaign back; a build
// without updates says so as information.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

describe('help', () => {
  const suite = signedInSuite('tolvix-help-', { fakeArgs: ['--update'] });

  async function openApp(t, files = []) {
    const { fakes } = suite;
    const app = await suite.startApp(t, { files, hostArgs: ['--update-url', fakes.update, '--update-pubkey', fakes.updatePubkey] });
    await ribbon(app.page).waitFor();
    return app;
  }

  const offer = (page) => page.getByRole('alertdialog', { name: "Nouvelle version de Tolvix" });

  // The silent check at start finds the new version too; "Plus tard" leaves everything as it is.
  async function later(page) {
    await offer(page).waitFor();
    await offer(page).getByRole('button', { name: 'Plus tard' }).click();
    await offer(page).waitFor({ state: 'detached' });
  }

  test('the update check offers the new version, and a failed installation reopens the campaign', async (t) => {
    const path = await suite.campaign(async () => {});
    const app = await openApp(t, [path]);
    const { page } = app;
    const status = page.locator('.statusbar');
    const fileName = path.split('/').pop();
    await status.getByText(fileName).waitFor();

    await later(page);

    await page.getByRole('tab', { name: 'Assistance' }).click();
    await page.getByRole('button', { name: 'À propos' }).click();
    const about = page.getByRole('dialog', { name: "À propos de Tolvix" });
    await about.getByText('Version 8.0.1').waitFor();
    await about.getByText('Dossier des données').waitFor();
    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await screenshot(page, `help-about-${width}-${scheme}`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ colorScheme: 'light' });

    await about.getByRole('button', { name: 'Rechercher une mise à jour' }).click();
    await about.waitFor({ state: 'detached' });
    const dialog = offer(page);
    await dialog.getByText('La version 9.0.0 est disponible (vous avez la 8.0.1).').waitFor();
    assert.match(await dialog.innerText(), /Corrections et nouveautés\./);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await screenshot(page, `help-update-offer-1280-${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });

    await dialog.getByRole('button', { name: 'Installer maintenant' }).click();
    await page
      .getByText('Installation de la mise à jour impossible : The signature verification failed', { exact: true })
      .first()
      .waitFor();
    // Closed before the installation, the campaign is open again from its file.
    await status.getByText('Ouverture…').waitFor({ state: 'detached' });
    const reopened = await waitFor(async () => {
      const r = await pageCall(page)('doc_info');
      return r && r.path ? r : null;
    });
    assert.equal(reopened.path, path);
    await status.getByText(fileName).waitFor();
    await screenshot(page, 'help-update-failed-1280-light');
    // A second installation needs a new check.
    const again = await page.evaluate(() => window.__TOLVIX_HOST__.invoke('update_install', {}).then(
      () => 'resolved',
      (e) => String(e),
    ));
    assert.equal(again, 'Aucune mise à jour à installer : relancez la recherche.');
  });

  test('a build without updates yet says so as information, not as an error', async (t) => {
    // The build's own updater has no key yet: no manifest is asked for.
    const app = await suite.startApp(t, {});
    const { page } = app;
    await ribbon(page).waitFor();
    await page.getByRole('tab', { name: 'Assistance' }).click();
    await page.getByRole('button', { name: 'À propos' }).click();
    const about = page.getByRole('dialog', { name: 'À propos de Tolvix' });
    await about.getByRole('button', { name: 'Rechercher une mise à jour' }).click();
    const toast = page.locator('.toast', { hasText: 'Les mises à jour automatiques ne sont pas encore en place pour cette version.' });
    await toast.waitFor();
    assert.equal(await toast.getAttribute('class'), 'toast');
    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await screenshot(page, `help-updates-not-yet-${width}-${scheme}`);
      }
    }
  });

  test('the return to the previous generation is not offered on this system', async (t) => {
    const app = await openApp(t);
    await later(app.page);
    await app.page.getByRole('tab', { name: 'Assistance' }).click();
    await app.page.getByRole('button', { name: 'À propos' }).waitFor();
    assert.equal(await app.page.getByRole('button', { name: 'Ancienne version', exact: true }).count(), 0);
  });
});
