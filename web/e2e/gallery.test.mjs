// Every screen and its main dialogs at the two window sizes the page is made for, light and dark, written to
// the screenshots folder as gallery-<screen>-<width>x<height>-<scheme>.png: the pictures a change of the styles is
// compared on.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

const SIZES = [
  [1280, 800],
  [960, 600],
];
const SCHEMES = ['light', 'dark'];

describe('the gallery of the screens', () => {
  const suite = signedInSuite('tolvix-gallery-', { fakeArgs: ['--demo'] });

  const campaign = () =>
    suite.campaign(async (call) => {
      const info = await call('doc_info');
      const first = info.columns.find((c) => c.label === 'Nom');
      const people = [
        ['0611111111', 'Martin'],
        ['0622222222', 'Bernard'],
        ['0633333333', 'Petit'],
        ['+32470123456', 'Janssens'],
      ];
      for (const [phone, name] of people) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
        await call('row_update', { id: ids[0], field: { kind: 'column', id: first.id }, value: name });
      }
      await call('message_set', { message: { text: 'Bonjour {{Nom}}, votre commande est prête.', strategy: 'notification', allowReply: true } });
    });

  // Each size and scheme of what the page shows now, after `ready` says it is drawn.
  async function shots(page, name, ready = async () => {}) {
    for (const [width, height] of SIZES) {
      for (const colorScheme of SCHEMES) {
        await page.setViewportSize({ width, height });
        await page.emulateMedia({ colorScheme });
        await ready();
        // Two frames, so that a layout that follows the new size is drawn before the picture.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await screenshot(page, `gallery-${name}-${width}x${height}-${colorScheme}`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ colorScheme: 'light' });
  }

  const step = (page, label) => page.locator('.step-item', { hasText: new RegExp(`^${label}`) }).click();

  test('the home screen', async (t) => {
    const app = await suite.startApp(t);
    const { page } = app;
    await ribbon(page).waitFor();
    await page.locator('.home .scheduled-item').first().waitFor();
    await shots(page, 'home');
  });

  test('the campaign screens and their dialogs', async (t) => {
    const app = await suite.startApp(t, { files: [await campaign()] });
    const { page } = app;
    await ribbon(page).waitFor();
    await page.locator('.recipients-page .g-body .g-line[data-id]').first().waitFor();
    await shots(page, 'recipients');

    await page.getByRole('button', { name: 'Colonnes' }).click();
    const columns = page.getByRole('dialog', { name: 'Colonnes de la liste' });
    await shots(page, 'columns', () => columns.waitFor());
    await columns.getByRole('button', { name: 'Fermer' }).first().click();

    await step(page, 'Message');
    await page.locator('.message-page').waitFor();
    await shots(page, 'message');
    await page.getByRole('button', { name: /Aperçu par destinataire/ }).first().click();
    const preview = page.locator('.sms-preview-dialog');
    await shots(page, 'preview', () => preview.locator('[data-testid="preview-text"]').waitFor());
    await preview.getByRole('button', { name: 'Fermer' }).click();

    await step(page, 'Checklist');
    await page.locator('.cl-page').waitFor();
    // The check runs again when the page is drawn anew: each shot waits for its end.
    await shots(page, 'checklist', () => page.locator('.cl-loading').waitFor({ state: 'detached' }));

    await step(page, 'Filtres & envoi');
    await page.locator('.send-page:not(.send-loading)').waitFor();
    await shots(page, 'send');

    const call = pageCall(page);
    const sent = await call('send_campaign', { mode: 'real', scheduledAt: null, account: null });
    assert.ok(sent.result.ok > 0, JSON.stringify(sent));
    await step(page, 'Résultats');
    await page.locator('.rs-groups tbody tr').first().waitFor();
    // The screen reads the service once by itself: its toast comes and goes, then the details are drawn.
    await page.locator('.toast', { hasText: 'nouvelles réponses' }).waitFor();
    await page.locator('.rs-details tbody tr').first().waitFor();
    await waitFor(async () => (await page.locator('.toast').count()) === 0, { what: 'the toasts gone' });
    await shots(page, 'results');

    await page.getByRole('tab', { name: 'Paramètres' }).click();
    await page.getByRole('button', { name: 'Options' }).click();
    const options = page.getByRole('dialog', { name: 'Tolvix : options' });
    await shots(page, 'options', () => options.getByRole('tab', { name: 'Général' }).waitFor());
    await options.getByRole('button', { name: 'Annuler' }).click();
  });
});
