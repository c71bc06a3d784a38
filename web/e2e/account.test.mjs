// The account dialogs of the ribbon's "Compte" tab in the real page against the real back end and the fake
// service's account records: the rates searched by code, a sender added then read back waiting, a refused
// one, and two scheduled sendings cancelled of which the service had already let one go.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

const plain = (text) => text.replace(/[\u202f\u00a0]/g, ' ');

describe('the account dialogs', () => {
  const suite = signedInSuite('tolvix-account-', { fakeArgs: ['--account'] });

  async function openDialog(t, button, title) {
    const { page } = await suite.startApp(t);
    await ribbon(page).waitFor();
    await page.getByRole('tab', { name: 'Compte' }).click();
    await ribbon(page).getByRole('button', { name: button, exact: true }).click();
    const dialog = page.getByRole('dialog', { name: title });
    await dialog.waitFor();
    return { page, dialog };
  }

  async function shots(page, name) {
    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await screenshot(page, `${name}-${width}x${height}-${scheme}`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ colorScheme: 'light' });
  }

  test('the credit dialog finds a destination by its code however it is typed, or by its name', async (t) => {
    const { page, dialog } = await openDialog(t, 'Crédit et tarifs', 'Crédit et tarifs');
    await dialog.getByText('1 250,5', { exact: true }).waitFor();
    await dialog.getByText('Boulangerie Martin', { exact: true }).waitFor();
    const rows = dialog.locator('.credit-rates tbody tr');
    assert.equal(await rows.count(), 12);
    assert.equal(plain(await rows.first().innerText()).replace(/\s+/g, ' ').trim(), 'Allemagne +49 0,08');
    await shots(page, 'account-credit');

    const search = dialog.getByRole('searchbox', { name: 'Pays ou indicatif' });
    for (const typed of ['+33', '0033', '33']) {
      await search.fill(typed);
      await dialog.locator('.credit-rates tbody tr', { hasText: 'France' }).waitFor();
      assert.equal(await rows.count(), 1, typed);
      assert.match(await rows.first().innerText(), /\+33/);
    }
    await search.fill('sui');
    await dialog.locator('.credit-rates tbody tr', { hasText: 'Suisse' }).waitFor();
    assert.equal(await rows.count(), 1);
    await search.fill('9999');
    await dialog.getByText('Aucune destination ne correspond.').waitFor();

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  test('a new sender shows as waiting once the list is read again, and a refused one shows the reason', async (t) => {
    const { page, dialog } = await openDialog(t, 'Expéditeurs', 'Expéditeurs');
    await dialog.getByRole('cell', { name: 'BOULANGERIE', exact: true }).waitFor();
    await shots(page, 'account-senders');

    const field = dialog.getByRole('textbox', { name: 'Nouvel expéditeur' });
    const add = dialog.getByRole('button', { name: 'Ajouter' });
    await field.fill('12345');
    await dialog.getByText('Au moins une lettre : un numéro de téléphone ne se déclare pas.').waitFor();
    assert.equal(await add.isDisabled(), true);

    await field.fill('Fournil24');
    await add.click();
    const row = dialog.locator('tr', { has: page.getByRole('cell', { name: 'Fournil24', exact: true }) });
    await row.getByText('En attente de validation').waitFor();
    await page.locator('.toast', { hasText: 'Expéditeur « Fournil24 » ajouté.' }).waitFor();
    assert.equal(await field.inputValue(), '');
    // Waiting senders get no star: only a validated one can be proposed by default.
    assert.equal(await row.getByRole('button', { name: /par défaut/ }).count(), 0);

    await field.fill('INFO');
    await add.click();
    const refusal = dialog.getByRole('alert').getByText('Expéditeur refusé : Nom trop générique : choisissez un nom propre à votre activité.');
    await refusal.waitFor();
    // Still there once the list has been read again and the button is back.
    await waitFor(async () => !(await add.isDisabled()), { what: 'the list read again' });
    assert.equal(await refusal.isVisible(), true);
    assert.equal(await dialog.getByRole('cell', { name: 'INFO', exact: true }).count(), 0);
    assert.equal(await field.inputValue(), 'INFO');
  });

  test('cancelling two scheduled sendings, one of which has already left, cancels the other and says why', async (t) => {
    const { page, dialog } = await openDialog(t, 'Planifications', 'Envois planifiés');
    const rows = dialog.locator('tbody tr');
    await dialog.getByRole('checkbox', { name: "Sélectionner l'envoi 90213" }).waitFor();
    assert.equal(await rows.count(), 3);
    // Earliest first: the nameless one leaves tomorrow.
    assert.match(await rows.nth(0).innerText(), /\(sans nom\)/);
    await shots(page, 'account-scheduled');

    await dialog.getByRole('checkbox', { name: "Sélectionner l'envoi 90211" }).check();
    await dialog.getByRole('checkbox', { name: "Sélectionner l'envoi 90212" }).check();
    await dialog.getByRole('button', { name: 'Annuler la sélection (2)' }).click();
    const question = page.getByRole('alertdialog', { name: 'Annuler la planification ?' });
    await question.waitFor();
    assert.equal(
      plain(await question.locator('.dialog-text').innerText()),
      'Annuler ces 2 envois planifiés (415 SMS) ? Ils ne partiront pas et 18,68 crédits vous sont rendus.',
    );
    await question.getByRole('button', { name: 'Annuler les envois' }).click();

    await page
      .locator('.toast', { hasText: 'Envoi planifié annulé, crédit rendu. Envoi 90212 : déjà parti ou déjà annulé.' })
      .waitFor();
    await dialog.getByRole('checkbox', { name: "Sélectionner l'envoi 90211" }).waitFor({ state: 'detached' });
    assert.equal(await rows.count(), 2);
    // The one still listed drops from the selection only if it is gone: the refused one stays selected.
    assert.equal(await dialog.getByRole('checkbox', { name: "Sélectionner l'envoi 90212" }).isChecked(), true);
    await dialog.getByRole('button', { name: 'Annuler la sélection (1)' }).waitFor();
  });
});
