// A real sending that fails in its middle, in the real page against the real back end and the fake service:
// the error comes with the outcome, and what the first request reached stays recorded.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, screenshot, signedInSuite } from './account.mjs';
import { control, dialog, estimated, n, openSendStep, passChecklist, toast } from './send-flow.mjs';

describe('a real sending whose second request fails', () => {
  const suite = signedInSuite('tolvix-send-failure-', { fakeArgs: ['--send', '--send-fail', '2'] });

  test('the error is shown, and what the first request reached stays recorded', async (t) => {
    const { page } = await openSendStep(suite, t, 1500);
    await estimated(page).waitFor();
    const before = await control(suite.fakes, '/counts');
    await page.getByRole('button', { name: new RegExp(`^Envoyer à ${n('1 500')} destinataires`) }).click();
    await passChecklist(page);
    const confirm = dialog(page, 'Envoyer la campagne ?');
    await confirm.waitFor();
    await confirm.getByRole('button', { name: 'Envoyer', exact: true }).click();

    const outcome = page.locator('.toast.toast-error', { hasText: new RegExp(`^${n('1 000')} SMS envoyés, 45 crédits\\. .+`) });
    await outcome.waitFor();
    await dialog(page, 'Envoi de la campagne').waitFor({ state: 'detached' });
    assert.equal((await control(suite.fakes, '/counts')).send - before.send, 2, 'nothing is posted after the failure');
    assert.match(await outcome.innerText(), new RegExp(`Envoi interrompu après ${n('1 000')} destinataires acceptés : .*HTTP 500`));
    // The first request is recorded; the service may have acted on the second, so its recipients are kept
    // from a second message too, and the table says what it accepted.
    const state = await pageCall(page)('send_state');
    assert.deepEqual(
      state.sendings.map((s) => [s.nbRequested, s.nbOk]).sort((a, b) => b[0] - a[0]),
      [[1000, 1000], [500, 0]],
    );
    await page.getByTestId('send-retained').getByText(new RegExp(`${n('1 500')} déjà envoyés`)).waitFor();
    await page.getByRole('button', { name: 'Envoyer la campagne', exact: true }).waitFor();
    await page.locator('[data-show="sendings"] tbody tr').first().scrollIntoViewIfNeeded();
    await screenshot(page, 'send-failed-1280-light');
  });

  for (const [width, height] of [[1280, 800], [960, 600]]) {
    test(`screenshot: the estimate and the confirmation at ${width}×${height}, dark`, async (t) => {
      const { page } = await openSendStep(suite, t, 3, { colorScheme: 'dark' });
      await page.setViewportSize({ width, height });
      await estimated(page).waitFor();
      await page.locator('[data-show="cost"]').scrollIntoViewIfNeeded();
      await screenshot(page, `send-estimate-${width}-dark`);
      await page.getByRole('button', { name: /^Envoyer à 3 destinataires/ }).click();
      await passChecklist(page);
      const confirm = dialog(page, 'Envoyer la campagne ?');
      await confirm.waitFor();
      const text = await page.locator('body').innerText();
      assert.ok(!/Opération inconnue|Erreur interne|api_cost|cost_estimate|Pas encore disponible/.test(text), text.slice(0, 400));
      await screenshot(page, `send-confirm-${width}-dark`);
      await confirm.getByRole('button', { name: 'Annuler' }).click();
    });
  }
});
