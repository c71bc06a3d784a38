// The Résultats step in the real page against the real back end and the fake service: after a real send, the
// groups' counts read back from the service, the jump to the recipients who replied, and the replies copied
// for a spreadsheet.
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

describe('the Résultats step', () => {
  // The fake's "/send" filters +33600000013; its results fail +33633333333 and bring two replies, from the
  // first two recipients of the sending, the second over two lines.
  const suite = signedInSuite('tolvix-results-', { fakeArgs: ['--send', '--results'] });

  const campaign = () =>
    suite.campaign(async (call) => {
      const info = await call('doc_info');
      const first = info.columns.find((c) => c.label === 'Nom');
      for (const [phone, name] of [['0611111111', 'Martin'], ['0622222222', 'Bernard'], ['0633333333', 'Petit'], ['0600000013', 'Durand']]) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
        await call('row_update', { id: ids[0], field: { kind: 'column', id: first.id }, value: name });
      }
      await call('message_set', { message: { text: 'Votre commande est prête.', strategy: 'notification', allowReply: true } });
    });

  // Sent from the page before the step is shown, as the send step sends.
  async function sentAndShown(t, options = {}) {
    const app = await suite.startApp(t, {
      files: [await campaign()],
      prepare: (context) => context.grantPermissions(['clipboard-read', 'clipboard-write']),
      ...options,
    });
    const { page } = app;
    await ribbon(page).waitFor();
    await page.locator('.recipients-page').waitFor();
    const call = pageCall(page);
    const sent = await call('send_campaign', { mode: 'real', scheduledAt: null, account: null });
    assert.equal(sent.result.ok, 3);
    await page.locator('.step-item', { hasText: /^Résultats/ }).click();
    await page.locator('.rs-groups tbody tr').first().waitFor();
    // The screen reads the service once by itself: the counts are those of the refresh.
    await page.locator('.toast', { hasText: '2 nouvelles réponses.' }).waitFor();
    return { app, page, call };
  }

  test('the counts of the group match what the service reported, and "Ont répondu" opens those who replied', async (t) => {
    const { page, call } = await sentAndShown(t);
    const row = page.locator('.rs-groups tbody tr').first();
    const cells = await row.locator('td').allInnerTexts();
    // Envoyés, Remis, En attente, Échecs, Inconnus, Réponses.
    assert.deepEqual(cells.slice(1, 7), ['3', '2', '0', '1', '0', '2 (2\u00a0pers.)']);
    assert.match(cells[8], /66,7\u202f?\s?%/);
    const groups = await call('results_groups');
    assert.equal(groups.length, 1);
    assert.deepEqual(
      { ...groups[0].counts, cost: undefined },
      { sent: 3, delivered: 2, pending: 0, failed: 1, unknown: 0, replies: 2, repliers: 2, cost: undefined },
    );
    // The chips of the status list count each state; the one chosen lists those SMS only.
    await page.locator('.rs-chip', { hasText: 'Échec' }).click();
    await waitFor(async () => (await page.locator('.rs-details tbody tr').count()) === 1, { what: 'the failed SMS alone' });
    assert.match(await page.locator('.rs-details tbody tr').innerText(), /Petit/);
    await screenshot(page, 'results-1280-light');

    await page.locator('.rs-show').getByRole('button', { name: 'Ont répondu' }).click();
    await page.locator('.recipients-page').waitFor();
    await page.locator('.search-pane .chip.on', { hasText: 'Ont répondu' }).waitFor();
    const info = await call('doc_info');
    assert.equal(info.viewLen, 2);
    assert.deepEqual(info.view.finder.results, { segment: 'replied', sending: groups[0].groupId });
    await screenshot(page, 'results-replied-in-list');
  });

  test('at 1280×800 and 960×600 a long sending name leaves the delivery share whole in its card', async (t) => {
    const made = await campaign();
    const path = join(dirname(made), "Soldes d'hiver — relance des clientes fidèles du centre-ville et des environs.tolvix");
    copyFileSync(made, path);
    const { page } = await sentAndShown(t, { files: [path] });
    const groups = page.locator('.rs-groups');
    assert.match(await groups.locator('tbody tr .rs-ellipsis').first().innerText(), /^Soldes d'hiver/);
    for (const [width, height] of [[1280, 800], [960, 600]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const fit = await groups.evaluate((g) => {
        const share = g.querySelector('tbody tr td:last-child strong');
        return { scroll: g.scrollWidth, client: g.clientWidth, shareRight: share.getBoundingClientRect().right, right: g.getBoundingClientRect().right };
      });
      assert.ok(fit.scroll <= fit.client, `${width}×${height}: the table is ${fit.scroll} px wide in ${fit.client} px`);
      assert.ok(fit.shareRight <= fit.right, `${width}×${height}: the share ends at ${fit.shareRight}, the card at ${fit.right}`);
    }
  });

  test('the replies copy as tab-separated lines, one line per reply', async (t) => {
    const { page } = await sentAndShown(t);
    await page.getByRole('tab', { name: 'Réponses' }).click();
    await page.locator('.rs-replies tbody tr').nth(1).waitFor();
    await page.locator('.rs-replies').getByRole('button', { name: 'Copier' }).click();
    await page.locator('.toast', { hasText: '2 réponses copiées : collez-les dans un tableur.' }).waitFor();
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
    assert.equal(lines.length, 3);
    assert.equal(lines[0], 'Numéro\tDestinataire\tMessage\tReçu le');
    // Newest first; the reply written over two lines stays on one.
    assert.match(lines[1], /^\+33 6 22 22 22 22\tBernard\tJe passerai demain vers 10 h\t.+$/);
    assert.match(lines[2], /^\+33 6 11 11 11 11\tMartin\tMerci, à samedi !\t.+$/);
    await screenshot(page, 'results-replies-1280-light');
  });

  for (const [width, height, scheme] of [[1280, 800, 'dark'], [960, 600, 'light'], [960, 600, 'dark']]) {
    test(`screenshot: the step at ${width}×${height}, ${scheme}`, async (t) => {
      const { page } = await sentAndShown(t, { colorScheme: scheme });
      await page.setViewportSize({ width, height });
      const text = await page.locator('.rs-page').innerText();
      assert.doesNotMatch(text, /Opération inconnue|results_/);
      await screenshot(page, `results-${width}-${scheme}`);
      await page.getByRole('tab', { name: 'Réponses' }).click();
      await page.locator('.rs-replies tbody tr').first().waitFor();
      await screenshot(page, `results-replies-${width}-${scheme}`);
    });
  }
});
