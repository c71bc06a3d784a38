// The message editor's writing help in the real page against the real back end and the stand-in's text
// assistant and link shortener: a proposal replaces the text and the text area's undo brings it back; the
// shortening reports what it did.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

// The stand-in's fixed draft (tests/fakes/demo_account.cpp).
const draft = 'Ce week-end, -20 % sur toute la boutique pour nos clients fidèles ! Rendez-vous en magasin samedi et dimanche.';

describe('the writing help of the message step', () => {
  const suite = signedInSuite('tolvix-assist-', { fakeArgs: ['--demo'] });

  const campaign = (text) =>
    suite.campaign(async (call) => {
      const added = await call('row_add');
      await call('row_update', { id: added.ids[0], field: { kind: 'phone' }, value: '0612345678' });
      await call('message_set', { message: { text, strategy: 'notification' } });
    });

  async function openMessage(t, path, options = {}) {
    const app = await suite.startApp(t, { files: [path], ...options });
    const { page } = app;
    await ribbon(page).waitFor();
    await page.locator('.step-item', { hasText: /^Message/ }).click();
    await page.locator('.message-page').waitFor();
    return { app, page, call: pageCall(page) };
  }
  const textArea = (page) => page.getByLabel('Texte du SMS');
  const storedText = async (call) => (await call('doc_info')).message.text;
  async function noInternalText(page) {
    const text = await page.locator('body').innerText();
    assert.ok(!/Opération inconnue|Paramètres invalides|Erreur interne|api_ai|message_shorten_links/.test(text), text.slice(0, 400));
  }

  test('"Générer" proposes a draft that replaces the text, and undo in the editor brings the text back', async (t) => {
    const path = await campaign('Ancien texte');
    const { page, call } = await openMessage(t, path);
    await page.getByRole('button', { name: "Rédiger avec l'IA" }).click();
    const dialog = page.getByRole('dialog', { name: "Rédiger avec l'IA" });
    await dialog.waitFor();
    const generate = dialog.getByRole('button', { name: 'Générer' });
    await dialog.getByPlaceholder(/Exemple/).fill('abc');
    assert.ok(await generate.isDisabled());
    await dialog.getByPlaceholder(/Exemple/).fill('Soldes du week-end');
    await generate.click();
    await dialog.getByTestId('assist-proposal').getByText(draft, { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Proposer autre chose' }).waitFor();
    await screenshot(page, 'assist-draft-1280-light');
    await dialog.getByRole('button', { name: 'Remplacer le message' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await textArea(page).inputValue(), draft);
    await waitFor(async () => (await storedText(call)) === draft, { what: 'the draft stored' });
    await textArea(page).press('Control+z');
    assert.equal(await textArea(page).inputValue(), 'Ancien texte');
    await waitFor(async () => (await storedText(call)) === 'Ancien texte', { what: 'the old text stored again' });
    await noInternalText(page);
  });

  test('shortening two links, one with a merge field, shortens one and says so', async (t) => {
    const path = await campaign('Offre : https://exemple.fr/promo et https://exemple.fr/?id={{phone}}');
    const { page, call } = await openMessage(t, path);
    await page.getByRole('button', { name: 'Raccourcir les liens' }).click();
    await page.locator('.toast', { hasText: '1 lien raccourci, 1 laissé tel quel (champ de fusion dans le lien).' }).waitFor();
    await screenshot(page, 'assist-shortened-1280-light');
    const shortened = 'Offre : https://drvm.fr/s1 et https://exemple.fr/?id={{phone}}';
    await waitFor(async () => (await textArea(page).inputValue()) === shortened, { what: 'the editor showing the short link' });
    assert.equal(await storedText(call), shortened);
    // Only the merge-field link is left, which cannot be shortened.
    assert.ok(await page.getByRole('button', { name: 'Raccourcir les liens' }).isEnabled());
    await page.getByRole('button', { name: 'Raccourcir les liens' }).click();
    await page
      .locator('.toast', { hasText: 'Les liens du message contiennent des champs de fusion : ils ne peuvent pas être raccourcis.' })
      .waitFor();
    assert.equal(await storedText(call), shortened);
    await noInternalText(page);
  });

  test('screenshots of the assistance dialogs, light and dark, at 1280x800 and 960x600', async (t) => {
    for (const colorScheme of ['light', 'dark']) {
      const path = await campaign('Bonjour {{phone}}, -20 % sur tout le magasin ce week-end !');
      const { app, page } = await openMessage(t, path, { colorScheme });
      await page.getByRole('button', { name: 'Reformuler' }).click();
      await page.getByRole('menuitem', { name: 'Ton amical' }).click();
      const dialog = page.getByRole('dialog', { name: 'Reformuler le message' });
      await dialog.waitFor();
      assert.equal(await dialog.getByRole('combobox').inputValue(), 'amical');
      await dialog.getByRole('button', { name: 'Générer' }).click();
      await dialog.getByTestId('assist-proposal').waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Ajouter à la fin' }).count(), 0);
      await screenshot(page, `assist-tone-1280-${colorScheme}`);
      await page.setViewportSize({ width: 960, height: 600 });
      await screenshot(page, `assist-tone-960-${colorScheme}`);
      await dialog.getByRole('button', { name: 'Fermer' }).last().click();
      await page.getByRole('button', { name: 'Traduire' }).click();
      const translate = page.getByRole('dialog', { name: 'Traduire le message' });
      assert.equal(await translate.getByRole('combobox').inputValue(), 'en');
      await screenshot(page, `assist-translate-960-${colorScheme}`);
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.keyboard.press('Escape');
      await translate.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: "Rédiger avec l'IA" }).click();
      await page.getByRole('dialog', { name: "Rédiger avec l'IA" }).getByPlaceholder(/Exemple/).fill('Soldes');
      await screenshot(page, `assist-draft-empty-1280-${colorScheme}`);
      await noInternalText(page);
      await app.stop();
    }
  });
});
