// The Message step in the real page against the real back end: the text stored as it is typed, the count and
// its limits, the STOP mention of a custom sender, the preview row by row and the personalisation functions.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

describe('the message step', () => {
  const suite = signedInSuite('tolvix-message-');

  // A campaign written by the back end alone, with rows [phone, Nom, Prénom, Ville], saved to a file.
  const campaign = (rows, build = async () => {}) =>
    suite.campaign(async (call) => {
      const info = await call('column_add', { label: 'Ville' });
      const ids = info.columns.map((c) => c.id);
      for (const [phone, ...values] of rows) {
        const added = await call('row_add');
        const id = added.ids[0];
        await call('row_update', { id, field: { kind: 'phone' }, value: phone });
        for (let i = 0; i < values.length; i++)
          await call('row_update', { id, field: { kind: 'column', id: ids[i] }, value: values[i] });
      }
      await build(call, ids);
    });

  async function open(t, path, options = {}) {
    const app = await suite.startApp(t, { files: [path], ...options });
    await ribbon(app.page).waitFor();
    await app.page.locator('.recipients-page').waitFor();
    return { app, page: app.page, call: pageCall(app.page) };
  }

  // An item's text begins with its label, its badge follows.
  const step = (page, name) => page.locator('.step-item', { hasText: new RegExp(`^${name}`) });
  async function showMessage(page) {
    await step(page, 'Message').click();
    await page.locator('.message-page').waitFor();
  }
  async function noInternalText(page) {
    const text = await page.locator('body').innerText();
    assert.ok(!/Opération inconnue|Paramètres invalides|Erreur interne|op_|_set\b|message_preview|sms_analyze/.test(text), text.slice(0, 400));
  }
  async function openPreview(page) {
    await page.getByRole('button', { name: /Aperçu par destinataire/ }).first().click();
    await page.locator('.sms-preview-dialog').waitFor();
  }
  const previewText = (page) => page.locator('.sms-preview-dialog [data-testid="preview-text"]');

  test('the text typed in the editor is stored when the user switches screens, and is there on reopening', async (t) => {
    const path = await campaign([['0612345678', 'Martin', 'Anne', 'Paris']]);
    const { page, call } = await open(t, path);
    await showMessage(page);
    await page.getByLabel('Texte du SMS').fill('Bonjour {{Prénom}}, soldes ce week-end !');
    await step(page, 'Destinataires du message').click();
    await page.locator('.recipients-page').waitFor();
    await waitFor(async () => (await call('doc_info')).message.text === 'Bonjour {{Prénom}}, soldes ce week-end !', { what: 'the text stored' });
    await call('doc_save');
    await showMessage(page);
    assert.equal(await page.getByLabel('Texte du SMS').inputValue(), 'Bonjour {{Prénom}}, soldes ce week-end !');
    await noInternalText(page);
  });

  test('a 9-part message shows the blocking text', async (t) => {
    const path = await campaign([['0612345678', 'Martin', 'Anne', 'Paris']], (call) =>
      call('message_set', { message: { text: 'a'.repeat(1225), strategy: 'notification' } }),
    );
    const { page } = await open(t, path);
    await showMessage(page);
    await page.locator('.msg-advice.ko', { hasText: 'Message trop long : 9 SMS, la limite est de 8.' }).waitFor();
    await page.locator('[data-testid="sms-counter"].ko').waitFor();
    await noInternalText(page);
  });

  test('a custom sender on a commercial message shows the STOP zone and counts the mention', async (t) => {
    const path = await campaign([['0612345678', 'Martin', 'Anne', 'Paris']], (call) =>
      call('message_set', { message: { text: 'Bonjour', sender: 'Boutique', strategy: 'commercial' } }),
    );
    const { page } = await open(t, path);
    await showMessage(page);
    const stop = page.locator('.msg-stop');
    await stop.waitFor();
    assert.match(await stop.innerText(), /France : STOP au 36180/);
    assert.match(await stop.innerText(), /Autres destinations : STOP: drvm\.fr/);
    // "Bonjour" and "\nSTOP au 36180": 7 + 14 characters.
    await waitFor(async () => /^21 \/ 160/.test(await page.locator('[data-testid="sms-counter"]').innerText()), { what: 'the mention counted' });
    await screenshot(page, 'message-step-stop');
    await noInternalText(page);
  });

  test('the preview pages through the rows and shows each recipient its own text', async (t) => {
    const path = await campaign(
      [['0612345678', 'Martin', 'Anne', 'Paris'], ['+32 470 12 34 56', 'Peeters', 'Bob', 'Bruxelles'], ['0698765432', 'Durand', 'Claire', 'Lyon']],
      (call) => call('message_set', { message: { text: 'Bonjour {{ prénom }} de {{VILLE}} {{Code}}', sender: 'Boutique' } }),
    );
    const { page } = await open(t, path);
    await showMessage(page);
    await openPreview(page);
    const shows = async (text) => waitFor(async () => (await previewText(page).innerText()) === text, { what: text });
    await shows('Bonjour Anne de Paris {{Code}}\nSTOP au 36180');
    await page.locator('.sms-preview-dialog', { hasText: 'Champs sans colonne, laissés tels quels : {{Code}}.' }).waitFor();
    await page.getByRole('button', { name: 'Suivant', exact: true }).click();
    await shows('Bonjour Bob de Bruxelles {{Code}}\nSTOP: drvm.fr');
    await page.getByRole('button', { name: 'Dernier destinataire' }).click();
    await shows('Bonjour Claire de Lyon {{Code}}\nSTOP au 36180');
    assert.ok(await page.getByRole('button', { name: 'Suivant', exact: true }).isDisabled());
    await screenshot(page, 'message-preview');
    await noInternalText(page);
  });

  test('a function with two rules changes the preview of two rows differently', async (t) => {
    const path = await campaign(
      [['0612345678', 'Martin', 'Anne', 'Paris'], ['0698765432', 'Durand', 'Claire', 'Paris']],
      async (call, [nom, , ville]) => {
        await call('functions_set', {
          functions: [{ name: 'Statut', any: false, ifTrue: 'cliente fidèle', ifFalse: 'chère cliente',
            rules: [{ field: `c${ville}`, op: 'equals', value: 'Paris' }, { field: `c${nom}`, op: 'equals', value: 'Martin' }] }],
        });
        await call('message_set', { message: { text: 'Bonjour {{Prénom}}, {{Statut}}', strategy: 'notification' } });
      },
    );
    const { page, call } = await open(t, path);
    assert.equal(await call('functions_count', { rules: [], any: false }), 2);
    await showMessage(page);
    await openPreview(page);
    await waitFor(async () => (await previewText(page).innerText()) === 'Bonjour Anne, cliente fidèle', { what: 'the first row' });
    await page.getByRole('button', { name: 'Suivant', exact: true }).click();
    await waitFor(async () => (await previewText(page).innerText()) === 'Bonjour Claire, chère cliente', { what: 'the second row' });
    await noInternalText(page);
  });

  test('screenshots of the Message step, light and dark, at 1280x800 and 960x600', async (t) => {
    for (const colorScheme of ['light', 'dark']) {
      // A file of its own each time: the one just closed would still read as open elsewhere for a moment.
      const path = await campaign([['0612345678', 'Martin', 'Anne', 'Paris']], (call) =>
        call('message_set', { message: { text: 'Bonjour {{Prénom}}, -20 % sur tout le magasin ce week-end ! À bientôt 😀', sender: 'Boutique' } }),
      );
      const { app, page } = await open(t, path, { colorScheme });
      await showMessage(page);
      await page.locator('[data-testid="sms-counter"]').waitFor();
      await waitFor(async () => /SMS/.test(await page.locator('[data-testid="sms-counter"]').innerText()), { what: 'the count' });
      await screenshot(page, `message-step-1280-${colorScheme}`);
      await page.setViewportSize({ width: 960, height: 600 });
      await screenshot(page, `message-step-960-${colorScheme}`);
      await noInternalText(page);
      await app.stop();
    }
  });
});
