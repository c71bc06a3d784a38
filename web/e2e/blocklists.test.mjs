// "Listes du compte" in the real page against the real back end and a fake service holding 1,000 unsubscribed
// numbers: searching, selecting the matches only, a mass removal with its typed count and its safety copy,
// the export, and the recipients of the open campaign marked once the lists are synchronised.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

// French groups digits with a narrow no-break space.
const plain = (text) => text.replace(/[\u202f\u00a0]/g, ' ');

describe('the blocklists screen', () => {
  // 33612000000 … 33612000999, the newest last.
  const suite = signedInSuite('tolvix-blocklists-', { fakeArgs: ['--blacklist', '1000'] });

  const campaign = (phones) =>
    suite.campaign(async (call) => {
      for (const phone of phones) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
      }
    });

  async function open(t, phones) {
    const app = await suite.startApp(t, { files: [await campaign(phones)] });
    const { page } = app;
    await ribbon(page).waitFor();
    await page.locator('.recipients-page').waitFor();
    return { app, page, call: pageCall(page) };
  }

  const footer = (page) => page.locator('.bl-count');
  async function footerReads(page, pattern) {
    let last = '';
    await waitFor(async () => pattern.test((last = plain(await footer(page).innerText()))), { what: `the footer reading ${pattern}` }).catch(
      (e) => {
        throw new Error(`${e.message}: it reads "${last}"`);
      },
    );
  }

  async function openLists(page) {
    // The counts of the status bar appear once the start-up synchronisation has answered.
    await page.locator('.statusbar .status-link', { hasText: 'STOP' }).click();
    const dialog = page.getByRole('dialog', { name: 'Listes du compte' });
    await dialog.waitFor();
    await footerReads(page, /^1 000 numéros · à jour/);
    return dialog;
  }

  test('a recipient on the list shows as blocked once the lists are synchronised, and the screen searches, selects and exports', async (t) => {
    const { app, page, call } = await open(t, ['06 12 00 05 00', '06 98 76 54 32']);
    const stop = page.locator('.recipients-page [role="img"][aria-label="STOP"]');
    await waitFor(async () => (await call('doc_info')).counts.blacklist === 1, { what: 'the row marked' }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify((await call('doc_info')).counts)} ${await page.locator('.statusbar').innerText()}`);
    });
    await stop.first().waitFor();
    assert.equal(await stop.count(), 1);
    assert.equal((await call('doc_info')).counts.blacklist, 1);

    const dialog = await openLists(page);
    assert.equal(await dialog.getByRole('tab', { name: /^Désabonnés \(STOP\) \(1 000\)$/ }).getAttribute('aria-selected'), 'true');
    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await screenshot(page, `blocklists-${width}x${height}-${scheme}`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ colorScheme: 'light' });

    // Scrolling far down fills the rows there from their own page.
    await dialog.locator('.bl-body').evaluate((el) => (el.scrollTop = 700 * 24));
    await dialog.getByText('+33 6 12 00 02 99').waitFor();

    await dialog.getByLabel('Rechercher un numéro (Ctrl+F)').fill('1200001');
    await footerReads(page, /^10 numéros trouvés/);
    await dialog.focus();
    await page.keyboard.press('Control+A');
    await dialog.getByRole('button', { name: 'Retirer (10)' }).waitFor();
    assert.equal(await dialog.locator('.bl-row.selected').count(), 10);
    const selected = await dialog.locator('.bl-row.selected .bl-phone').allInnerTexts();
    assert.ok(selected.every((n) => n.replace(/\D/g, '').startsWith('336120000')), selected.join());

    const csv = join(suite.work, 'export-stop.csv');
    await app.control('dialog-answers', { answers: [csv] });
    await dialog.getByRole('button', { name: 'Exporter…' }).click();
    await page.locator('.toast', { hasText: /^1\s000 numéros exportés\.$/ }).waitFor();
    const lines = readFileSync(csv, 'utf8').trim().split(/\r?\n/);
    assert.ok(lines.length >= 1000 && lines.length <= 1001, `${lines.length} lines`);
    assert.ok(lines.some((l) => l.replace(/\D/g, '').includes('612000500')), lines.slice(0, 3).join(' / '));
  });

  test('removing 11 entries asks the typed count and leaves a safety copy the user can show', async (t) => {
    const { app, page } = await open(t, ['06 98 76 54 32']);
    const dialog = await openLists(page);
    const rows = dialog.locator('.bl-rows .bl-row');
    await rows.nth(0).click();
    await rows.nth(10).click({ modifiers: ['Shift'] });
    await dialog.getByRole('button', { name: 'Retirer (11)' }).click();

    const count = page.getByRole('alertdialog', { name: 'Retrait massif' });
    await count.getByText('Vous allez retirer 11 entrées.', { exact: false }).waitFor();
    const go = count.getByRole('button', { name: 'Retirer définitivement' });
    assert.equal(await go.isDisabled(), true);
    await count.getByLabel("Pour confirmer, tapez le nombre d'entrées : 11").fill('11');
    await go.click();

    const done = page.getByRole('alertdialog', { name: 'Retrait massif' });
    const text = await done.getByText(/Copie des entrées retirées :/).innerText();
    assert.match(text, /^11 numéros retirés des désabonnés\./);
    const backup = text.match(/Copie des entrées retirées : (.+)$/m)[1].trim();
    assert.ok(existsSync(backup), backup);
    assert.ok(readFileSync(backup, 'utf8').replace(/\D/g, '').includes('612000999'), 'the copy holds the newest number');
    await done.getByRole('button', { name: 'Afficher la copie' }).click();
    await waitFor(async () => (await app.control('opened')).revealed.includes(backup), { what: 'the copy revealed' });
    await footerReads(page, /^989 numéros/);
    assert.equal(await dialog.getByText('+33 6 12 00 09 99').count(), 0);
  });
});
