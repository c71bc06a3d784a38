// The check list in the real page against the real back end and the fake service: its step with the points
// of a long message and an unvalidated sender, "Montre-moi", a fix that clears its point, the dialog before a
// sending, and a signed-out run.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';
import { dialog } from './send-flow.mjs';

describe('the check list', () => {
  // The account's records hold MARTINPRO among the senders still awaiting validation.
  const suite = signedInSuite('tolvix-checklist-', { fakeArgs: ['--send', '--account'] });
  const long = 'Bonjour {{Prénom}}, ' + 'votre commande est prête et vous attend au magasin. '.repeat(26);

  const campaign = () =>
    suite.campaign(async (call) => {
      const info = await call('doc_info');
      const first = info.columns.find((c) => c.label === 'Prénom');
      for (const [phone, name] of [['0611111111', 'Ana'], ['0622222222', 'Bruno']]) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
        await call('row_update', { id: ids[0], field: { kind: 'column', id: first.id }, value: name });
      }
      await call('message_set', { message: { text: long, sender: 'MARTINPRO', strategy: 'notification' } });
    });

  async function open(t, options = {}) {
    const app = await suite.startApp(t, { files: [await campaign()], ...options });
    await ribbon(app.page).waitFor();
    await app.page.locator('.recipients-page').waitFor();
    return { app, page: app.page, call: pageCall(app.page) };
  }

  const step = (page, name) => page.locator('.step-item', { hasText: new RegExp(`^${name}`) }).click();
  const point = (page, id) => page.locator(`[data-testid="check-${id}"]`);
  const shownText = (page) => page.locator('body').innerText();

  test('lists the long message and the unvalidated sender, shows the text, and a shorter text clears its point', async (t) => {
    const { page, call } = await open(t);
    await step(page, 'Checklist');
    await point(page, 'length').waitFor();
    for (const id of ['length', 'sender']) assert.match(await point(page, id).getAttribute('class'), /cl-error/, id);
    assert.match(await point(page, 'length').innerText(), /\d+ SMS par destinataire en Unicode .*Au-delà de 8 SMS, il ne peut pas partir/s);
    assert.match(await point(page, 'sender').innerText(), /«\u00a0MARTINPRO\u00a0» attend la validation/);
    await page.getByText('2 problèmes bloquants').waitFor();
    assert.equal(await page.getByText('Hors connexion', { exact: false }).count(), 0);
    const text = await shownText(page);
    assert.ok(!/Opération inconnue|Erreur interne|checklist_run|Pas encore disponible/.test(text), text.slice(0, 400));
    for (const [width, height] of [[1280, 800], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await screenshot(page, `checklist-${width}-light`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });

    await point(page, 'length').getByRole('button', { name: 'Montre-moi' }).click();
    const area = page.locator('textarea[data-show="text"]');
    await area.waitFor();
    await waitFor(() => area.evaluate((e) => e === document.activeElement), { what: 'the message text focused' });
    assert.equal(await area.evaluate((e) => e.classList.contains('show-me')), true);

    await area.fill('Bonjour {{Prénom}}, votre commande est prête.');
    await area.press('Tab');
    await waitFor(async () => (await call('doc_info')).message.text === 'Bonjour {{Prénom}}, votre commande est prête.', {
      what: 'the shorter text saved',
    });
    await step(page, 'Checklist');
    await waitFor(async () => /cl-ok/.test((await point(page, 'length').getAttribute('class')) ?? ''), {
      what: 'the length point cleared',
    });
    assert.match(await point(page, 'sender').getAttribute('class'), /cl-error/);
    await page.getByText('1 problème bloquant').waitFor();
  });

  test('a sending with errors stops at the dialog, which only closes', async (t) => {
    const { page, call } = await open(t);
    await step(page, 'Filtres & envoi');
    await page.locator('.send-page:not(.send-loading)').waitFor();
    // The blockers of the send screen would keep its button off: the dialog is the one for a sender the
    // desktop cannot judge alone.
    await call('message_set', { message: { text: 'Bonjour {{Prénom}}', sender: 'MARTINPRO', strategy: 'notification' } });
    await step(page, 'Message');
    await step(page, 'Filtres & envoi');
    const main = page.getByRole('button', { name: /^Envoyer à 2 destinataires/ });
    await waitFor(() => main.isEnabled(), { what: 'the send button enabled' });
    // The step's own points stand above it; its fix keys lead here, so only "Montre-moi" is offered.
    const banner = page.locator('.cl-banner');
    await banner.getByText('Aucun SMS de test envoyé', { exact: false }).waitFor();
    assert.equal(await banner.getByRole('button', { name: 'Envoyer un test' }).count(), 0);
    await screenshot(page, 'checklist-banner-1280-light');
    await main.click();
    const checks = dialog(page, 'Vérifications avant envoi');
    await checks.waitFor();
    const shown = await checks.innerText();
    assert.match(shown, /Des problèmes bloquants \(en rouge\) empêchent l'envoi/);
    assert.match(shown, /«\u00a0MARTINPRO\u00a0» attend la validation/);
    assert.match(shown, /Aucun SMS de test envoyé/);
    assert.equal(await checks.getByRole('button', { name: 'Continuer quand même' }).count(), 0);
    const close = checks.locator('.dialog-footer').getByRole('button', { name: 'Fermer' });
    assert.equal(await close.evaluate((e) => e === document.activeElement), true, 'the first footer button has the focus');
    await screenshot(page, 'checklist-dialog-1280-light');
    await page.setViewportSize({ width: 960, height: 600 });
    await screenshot(page, 'checklist-dialog-960-light');
    await close.click();
    await checks.waitFor({ state: 'detached' });
    assert.equal(await dialog(page, 'Envoyer la campagne ?').count(), 0);
  });

  for (const [width, height] of [[1280, 800], [960, 600]]) {
    test(`screenshot: the step at ${width}×${height}, dark`, async (t) => {
      const { page } = await open(t, { colorScheme: 'dark' });
      await page.setViewportSize({ width, height });
      await step(page, 'Checklist');
      await point(page, 'length').waitFor();
      await screenshot(page, `checklist-${width}-dark`);
    });
  }

  test('signed out, the banner says so and the service points are not checked', async (t) => {
    const { page } = await open(t);
    await page.evaluate(() => window.__TOLVIX_HOST__.invoke('auth_logout', {}));
    await step(page, 'Checklist');
    await page.getByText("Hors connexion : les points qui demandent l'API ne sont pas vérifiés.").waitFor();
    for (const id of ['sender', 'credits']) assert.match(await point(page, id).getAttribute('class'), /cl-unknown/, id);
    assert.match(await point(page, 'sender').innerText(), /Non vérifié \(hors connexion\)\./);
    await screenshot(page, 'checklist-offline-1280-light');
  });
});
