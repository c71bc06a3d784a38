// The sending history dialog in the real page against the real back end and the fake service's history:
// the sendings of the period listed and totalled, another period read, and the detail exported to a workbook
// with one sending whose statuses the service cannot give, read back by openpyxl.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { URL, fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';
import { ribbon, screenshot, signedInSuite } from './account.mjs';

const readBack = fileURLToPath(new URL('../../tests/export/read_back.py', import.meta.url));
const plain = (text) => text.replace(/[\u202f\u00a0]/g, ' ');

describe('the sending history dialog', () => {
  const suite = signedInSuite('tolvix-history-', { fakeArgs: ['--account', '--history-unreadable', '90102'] });

  test('lists the period, totals it, and exports every number with one unreadable sending', async (t) => {
    const app = await suite.startApp(t);
    const { page } = app;
    await ribbon(page).waitFor();
    await page.getByRole('tab', { name: 'Compte' }).click();
    await ribbon(page).getByRole('button', { name: 'Journal des envois', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Journal des envois' });
    const rows = dialog.locator('.history-table tbody tr');
    await dialog.locator('.history-table tfoot', { hasText: 'Total (3 envois)' }).waitFor();
    assert.equal(await rows.count(), 3);
    // Latest first: the sending of nine days ago, then the one sent by the shared short number.
    assert.match(await rows.nth(0).innerText(), /Galette des rois 1/);
    assert.match(plain(await rows.nth(1).innerText()), /Nouveaux horaires 2[\s\S]*numéro court[\s\S]*7/);
    assert.match(plain(await dialog.locator('.history-table tfoot').innerText()), /Total \(3 envois\)\s+21\s/);

    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await screenshot(page, `history-${width}x${height}-${scheme}`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ colorScheme: 'light' });

    await dialog.getByRole('combobox').selectOption({ label: '12 derniers mois' });
    await dialog.locator('.history-table tfoot', { hasText: 'Total (12 envois)' }).waitFor();
    const scheduled = dialog.locator('.history-table tbody tr', { hasText: 'planifié' });
    assert.equal(await scheduled.count(), 2);

    const book = join(suite.work, 'historique.xlsx');
    await app.control('dialog-answers', { answers: [book] });
    await dialog.getByRole('button', { name: 'Exporter le détail…' }).click();
    await page
      .locator('.toast', { hasText: /^72 lignes exportées pour 12 envois\. Détail illisible pour 1 envoi : Nouveaux horaires 2 \(\d\d\/\d\d\/\d{4} \d\d:\d\d\)\.$/ })
      .waitFor();

    const seen = JSON.parse(execFileSync('/usr/bin/python3', [readBack, 'openpyxl', book], { encoding: 'utf8' }));
    assert.deepEqual(seen.cells[0], ['Date d\'envoi', 'Campagne', 'Origine', 'Expéditeur', 'Numéro', 'Message envoyé', 'Statut', 'Statut mis à jour le', 'Réponses']);
    assert.equal(seen.cells.length, 73);
    assert.ok(seen.cells.every((r) => r.length === 9));
    const unreadable = seen.cells.filter((r) => r[6] === 'détail illisible');
    assert.equal(unreadable.length, 1);
    assert.equal(unreadable[0][1], 'Nouveaux horaires 2');
    assert.equal(unreadable[0][4], '');
    const replied = seen.cells.filter((r) => r[8].includes('Merci, je passe samedi.'));
    // The unreadable sending's replies have no row to go to.
    assert.equal(replied.length, 5);
    assert.ok(seen.cells.slice(1).every((r) => r[4] === '' || r[4].startsWith('+33 6 12 34')), seen.cells[1].join(' | '));
  });
});
