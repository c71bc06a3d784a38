// The Filtres & envoi step in the real page against the real back end and the fake service: the test numbers
// kept with the campaign, a test sending with its question, progress and outcome, and the sendings table.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

describe('the Filtres & envoi step', () => {
  // The fake's "/send" filters +33600000013 as the service's own lists would.
  const suite = signedInSuite('tolvix-send-', { fakeArgs: ['--send'] });

  const campaign = () =>
    suite.campaign(async (call) => {
      const info = await call('doc_info');
      const first = info.columns.find((c) => c.label === 'Prénom');
      for (const [phone, name] of [['0611111111', 'Ana'], ['0622222222', 'Bruno']]) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
        await call('row_update', { id: ids[0], field: { kind: 'column', id: first.id }, value: name });
      }
      await call('message_set', { message: { text: 'Bonjour {{Prénom}}, votre commande est prête.', strategy: 'notification' } });
    });

  async function open(t, options = {}) {
    const app = await suite.startApp(t, { files: [await campaign()], ...options });
    await ribbon(app.page).waitFor();
    await app.page.locator('.recipients-page').waitFor();
    await app.page.locator('.step-item', { hasText: /^Filtres & envoi/ }).click();
    await app.page.locator('.send-page:not(.send-loading)').waitFor();
    return { app, page: app.page, call: pageCall(app.page) };
  }

  const toast = (page, text) => page.locator('.toast', { hasText: text });

  test('three test numbers are kept with the campaign, and a test sent to them reports the one the service filtered', async (t) => {
    const { page, call } = await open(t);
    const card = page.locator('[data-show="testNumbers"]');
    const entry = card.getByPlaceholder('06 12 34 56 78');
    for (const number of ['06 00 00 00 12', '0600000013', '0600000014']) {
      await entry.fill(number);
      await entry.press('Enter');
      await waitFor(async () => (await entry.inputValue()) === '', { what: `${number} added` });
    }
    await card.getByText('Numéros de test (3/10)').waitFor();
    // The same number in another form is the same number.
    await entry.fill('0600000012');
    await entry.press('Enter');
    await toast(page, 'Ce numéro est déjà dans la liste.').waitFor();
    assert.deepEqual((await call('send_state')).testNumbers, ['06 00 00 00 12', '0600000013', '0600000014']);

    await card.getByRole('button', { name: 'Envoyer le test' }).click();
    const question = page.getByRole('dialog', { name: 'Envoyer le test ?' }).or(page.getByRole('alertdialog', { name: 'Envoyer le test ?' }));
    await question.waitFor();
    assert.match(await question.innerText(), /Le SMS part à 3 numéros de test, avec les valeurs du premier destinataire retenu/);
    await screenshot(page, 'send-test-question');
    await question.getByRole('button', { name: 'Envoyer le test' }).click();
    const outcome = toast(page, /^Test envoyé à 2 numéros/);
    await outcome.waitFor();
    assert.match(await outcome.innerText(), /^Test envoyé à 2 numéros \(.+\), 1 filtré \(STOP, NPAI ou destination non couverte\)\./);

    const state = await call('send_state');
    assert.equal(state.sendings.length, 1);
    assert.equal(state.sendings[0].kind, 'test');
    assert.equal(state.sendings[0].nbOk, 2);
    assert.equal(state.sendings[0].nbFiltered, 1);
    // A test marks nobody as sent.
    assert.equal(state.selection.alreadySent, 0);
    assert.equal(state.selection.selected, 2);
    const row = page.locator('[data-show="sendings"] tbody tr').first();
    await row.waitFor();
    await screenshot(page, 'send-after-test-1280-light');
    await row.scrollIntoViewIfNeeded();
    await screenshot(page, 'send-sendings-1280-light');
  });

  test('the estimate names a destination the account does not cover by its country', async (t) => {
    const file = await suite.campaign(async (call) => {
      for (const phone of ['0611111111', '+594 694 12 34 56']) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
      }
      await call('message_set', { message: { text: 'Votre commande est prête.', strategy: 'notification' } });
    });
    const app = await suite.startApp(t, { files: [file] });
    const page = app.page;
    await page.locator('.recipients-page').waitFor();
    await page.locator('.step-item', { hasText: /^Filtres & envoi/ }).click();
    const card = page.locator('[data-show="cost"]');
    await card.getByRole('button', { name: 'Calculer le coût' }).click();
    await card.getByText('1 numéro vers des destinations non couvertes par votre compte (Guyane française) : il sera écarté.').waitFor();
    await card.scrollIntoViewIfNeeded();
    await screenshot(page, 'send-cost-not-covered-1280-light');
  });

  for (const [width, height, scheme] of [[1280, 800, 'dark'], [960, 600, 'light'], [960, 600, 'dark']]) {
    test(`screenshot: the step at ${width}×${height}, ${scheme}`, async (t) => {
      const { page } = await open(t, { colorScheme: scheme });
      await page.setViewportSize({ width, height });
      await page.locator('[data-show="testNumbers"]').waitFor();
      const text = await page.locator('body').innerText();
      assert.ok(!/Opération inconnue|Erreur interne|send_state|filters_set/.test(text), text.slice(0, 400));
      await screenshot(page, `send-step-${width}-${scheme}`);
    });
  }
});
