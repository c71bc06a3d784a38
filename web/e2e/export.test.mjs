// The recipient export in the real page against the real back end: the dialog's choices, the rows
// selected in the grid, and the bytes of the file written.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { ribbon, screenshot, signedInSuite } from './account.mjs';

describe('the recipient export', () => {
  const suite = signedInSuite('tolvix-export-');

  test('three selected rows go to a Windows-1252 CSV, and the toast counts the replaced character', async (t) => {
    const rows = [
      ['0611111111', 'é€'],
      ['0622222222', 'Zoé ☎'],
      ['0633333333', 'Durand; fils'],
      ['0644444444', 'hors sélection'],
    ];
    const path = await suite.campaign(async (call) => {
      const info = await call('doc_info');
      const nom = info.columns.find((c) => c.label === 'Nom').id;
      for (const [phone, name] of rows) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
        await call('row_update', { id: ids[0], field: { kind: 'column', id: nom }, value: name });
      }
    });
    const app = await suite.startApp(t, { files: [path] });
    const { page } = app;
    await ribbon(page).waitFor();
    const line = (n) => page.locator(`.g-body .g-line[aria-rowindex="${n}"]`);
    await line(4).waitFor();
    await line(1).click();
    await line(3).click({ modifiers: ['Shift'] });
    await page.getByText('3 sélectionnés').waitFor();

    await page.locator('.rc-toolbar').getByRole('button', { name: 'Exporter…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Exporter les destinataires' });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('radio', { name: 'Lignes sélectionnées (3)' }).isChecked(), true);
    await dialog.getByRole('radio', { name: 'Windows-1252 (anciens logiciels)' }).check();

    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await screenshot(page, `export-${width}x${height}-${scheme}`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ colorScheme: 'light' });

    // The encoding only applies to CSV: the xlsx choice greys it out, and CSV gives it back.
    await dialog.getByRole('radio', { name: /^Classeur Excel/ }).check();
    assert.equal(await dialog.getByRole('radio', { name: 'UTF-8 sans BOM' }).isDisabled(), true);
    await dialog.getByRole('radio', { name: /^Fichier CSV/ }).check();

    const csv = join(suite.work, 'selection.csv');
    await app.control('dialog-answers', { answers: [csv] });
    await dialog.getByRole('button', { name: 'Exporter…' }).click();
    // The toast, or the dialog's error when the export failed: either one ends the wait, and says which.
    const outcome = page.locator('.toast', { hasText: 'exportés dans' }).or(dialog.locator('.tool-status .ko'));
    await outcome.first().waitFor();
    assert.equal(
      (await outcome.first().innerText()).trim(),
      '3 destinataires exportés dans «\u00a0selection.csv\u00a0». 1 caractère absent de Windows-1252 a été remplacé par «\u00a0?\u00a0».',
    );
    await dialog.waitFor({ state: 'detached' });
    // ☎ is replaced; é and € take their one-byte forms.
    const expected = Buffer.concat([
      Buffer.from('T\xe9l\xe9phone;Nom;Pr\xe9nom\r\n', 'latin1'),
      Buffer.from('0611111111;\xe9\x80;\r\n', 'latin1'),
      Buffer.from('0622222222;Zo\xe9 ?;\r\n', 'latin1'),
      Buffer.from('0633333333;"Durand; fils";\r\n', 'latin1'),
    ]);
    assert.deepEqual(readFileSync(csv), expected);
    const stored = JSON.parse(await page.evaluate(() => window.localStorage.getItem('tol.export')));
    assert.equal(stored.encoding, 'windows1252');
    assert.equal(stored.format, 'csv');
  });
});
