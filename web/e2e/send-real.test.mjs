// A real sending from the Filtres & envoi step, in the real page against the real back end and the fake
// service: the estimate, the cost asked of the service, the confirmation, the progress while a reply is
// awaited and the outcome; a scheduled time too close refused before the service is asked anything.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { screenshot, signedInSuite } from './account.mjs';
import { control, dialog, estimated, n, openSendStep, passChecklist, toast } from './send-flow.mjs';

describe('a real sending, its second reply held by the service', () => {
  const suite = signedInSuite('tolvix-send-real-', { fakeArgs: ['--send', '--send-hold', '2'] });

  test('2,500 recipients leave in three requests with their progress shown, then the outcome toast', async (t) => {
    const { page } = await openSendStep(suite, t, 2500);
    const before = await control(suite.fakes, '/counts');
    await estimated(page).waitFor();
    const main = page.getByRole('button', { name: new RegExp(`^Envoyer à ${n('2 500')} destinataires · ≈ 112,5 crédits$`) });
    await main.waitFor();
    for (const [width, height] of [[1280, 800], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await page.locator('[data-show="cost"]').scrollIntoViewIfNeeded();
      await screenshot(page, `send-estimate-${width}-light`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await main.click();
    await passChecklist(page);

    const confirm = dialog(page, 'Envoyer la campagne ?');
    await confirm.waitFor();
    assert.match(
      await confirm.innerText(),
      new RegExp(
        `${n('2 500')} destinataires vont recevoir le SMS pour 112,5 crédits maintenant\\. Cette opération ne peut pas être annulée\\. Il vous restera ${n('1 138')} crédits\\.`,
      ),
    );
    assert.equal((await control(suite.fakes, '/counts')).cost - before.cost, 4, "the check list's, then one per 1,000 recipients");
    for (const [width, height] of [[1280, 800], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await screenshot(page, `send-confirm-${width}-light`);
    }
    await confirm.getByRole('button', { name: 'Envoyer', exact: true }).click();

    const progress = dialog(page, 'Envoi de la campagne');
    await progress.waitFor();
    // The first request is recorded and the second awaited: the dialog says so.
    await progress.getByText(new RegExp(`^${n('1 000')} / ${n('2 500')} destinataires transmis · ${n('1 000')} acceptés$`)).waitFor();
    await progress.getByText('Envoi en cours…').waitFor();
    await progress.getByText("Laissez l'application ouverte jusqu'à la fin.").waitFor();
    assert.equal((await control(suite.fakes, '/counts')).send - before.send, 2);
    for (const [width, height] of [[960, 600], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await screenshot(page, `send-progress-${width}-light`);
    }
    await control(suite.fakes, '/release', 'POST');

    await toast(page, new RegExp(`^${n('2 500')} SMS envoyés, 112,5 crédits\\.$`)).waitFor();
    await progress.waitFor({ state: 'detached' });
    assert.equal((await control(suite.fakes, '/counts')).send - before.send, 3);
    const none = page.getByRole('button', { name: 'Envoyer la campagne', exact: true });
    await none.waitFor();
    assert.equal(await none.isDisabled(), true, 'nobody is left to send to');
    await page.locator('[data-show="sendings"] tbody tr').first().scrollIntoViewIfNeeded();
    await screenshot(page, 'send-done-1280-light');
  });

  test('a time four minutes ahead is refused before the service is asked anything', async (t) => {
    const { page } = await openSendStep(suite, t, 3);
    await estimated(page).waitFor();
    const before = await control(suite.fakes, '/counts');
    await page.getByRole('radio', { name: 'Planifier' }).check();
    const field = page.getByLabel("Date et heure de l'envoi");
    await field.waitFor();
    // The field's earliest value is five minutes ahead, to the minute: one minute less is under five.
    const at = new Date(`${await field.getAttribute('min')}:00Z`);
    at.setUTCMinutes(at.getUTCMinutes() - 1);
    await field.fill(at.toISOString().slice(0, 16));
    await page.getByRole('button', { name: /^Planifier pour 3 destinataires/ }).click();
    await toast(page, 'Un envoi planifié doit partir au moins 5 minutes plus tard.').waitFor();
    assert.equal(await dialog(page, 'Planifier la campagne ?').count(), 0);
    assert.deepEqual(await control(suite.fakes, '/counts'), before);
  });
});

describe('a sending in batches', () => {
  const suite = signedInSuite('tolvix-send-batches-', { fakeArgs: ['--send'] });

  test("the outcome toast names the back end's time of the last batch", async (t) => {
    const batches = { enabled: true, size: 2, intervalMinutes: 30 };
    const prepare = (call) => call('setting_set', { key: 'batches', value: batches });
    const { page } = await openSendStep(suite, t, 4, { prepare });
    await estimated(page).waitFor();
    await page.getByRole('button', { name: /^Envoyer à 4 destinataires/ }).click();
    await passChecklist(page);
    const confirm = dialog(page, 'Envoyer la campagne par tranches ?');
    await confirm.waitFor();
    await confirm.getByRole('button', { name: 'Planifier', exact: true }).click();
    const done = toast(page, /^4 SMS en 2 tranches, /);
    await done.waitFor();
    assert.match(await done.innerText(), /^4 SMS en 2 tranches, la dernière le \d\d\/\d\d\/\d{4} \d\d:\d\d, .+ crédits?\.$/);
  });
});
