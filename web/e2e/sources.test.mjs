// A list linked to its source in the real page against the real back end: the banner names the source, the
// update dialog shows the plan read from the edited file and applies it, and a list linked on another computer
// (the campaign files here are made by another host, with its own workstation identifier) is read only after a
// confirmation that names what would be read: the file, or the MySQL server with the stored query.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { ribbon, screenshot, signedInSuite } from './account.mjs';

function mariadbPort() {
  const state = process.env.TOLVIX_MARIADB_STATE;
  assert.ok(state, 'TOLVIX_MARIADB_STATE names the MariaDB fixture (ctest sets it)');
  const line = readFileSync(state, 'utf8')
    .split('\n')
    .find((l) => l.startsWith('PLAIN_PORT='));
  return Number(line.slice('PLAIN_PORT='.length));
}

describe('the linked list banner', () => {
  const suite = signedInSuite('tolvix-sources-');

  async function shots(page, name) {
    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await screenshot(page, `${name}-${width}x${height}-${scheme}`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.emulateMedia({ colorScheme: 'light' });
  }

  async function linked(build) {
    const path = await suite.campaign(build);
    return path;
  }

  async function openUpdate(page) {
    const banner = page.locator('.linked-banner');
    await banner.getByRole('button', { name: 'Mettre à jour' }).click();
    const question = page.getByRole('alertdialog', { name: 'Source reliée sur un autre poste' });
    await question.waitFor();
    return question;
  }

  test('a CSV list is updated from its edited file after the other computer is trusted', async (t) => {
    const csv = join(suite.work, 'clients.csv');
    writeFileSync(csv, 'Téléphone;Ville\n0611111111;Lyon\n0622222222;Nice\n0633333333;Metz\n');
    const campaign = await linked(async (call) => {
      const source = { kind: 'csv', path: csv, delimiter: null, encoding: null, header: null };
      const preview = await call('import_preview', { source });
      await call('import_commit', { source, mapping: preview.mapping, link: true });
    });
    writeFileSync(csv, 'Téléphone;Ville\n0611111111;Paris\n0622222222;Nice\n0644444444;Caen\n0655555555;Brest\n');

    const { page } = await suite.startApp(t, { files: [campaign] });
    await ribbon(page).waitFor();
    const banner = page.locator('.linked-banner');
    await banner.waitFor();
    assert.match(await banner.innerText(), /^Liste reliée à clients\.csv · importée le \d\d\/\d\d\/\d{4}/);
    assert.equal(await banner.locator('strong').innerText(), 'clients.csv');

    const question = await openUpdate(page);
    assert.match(await question.innerText(), new RegExp(`La mettre à jour va lire le fichier ${csv.replace(/[.]/g, '\\.')}, avec vos`));
    await shots(page, 'sources-foreign-file');
    await question.getByRole('button', { name: 'Continuer' }).click();

    const dialog = page.getByRole('dialog', { name: 'Mettre à jour la liste' });
    await dialog.getByRole('table').waitFor();
    const rows = (await dialog.locator('.source-plan tr').allInnerTexts()).map((r) => r.replace(/\s+/g, ' ').trim());
    assert.deepEqual(rows, [
      'Contacts dans la source 4',
      'À ajouter 0644444444, 0655555555 +2',
      'Valeurs à reprendre 1',
      'Inchangés 1',
      'Absents de la source 0633333333 −1',
    ]);
    await shots(page, 'sources-plan');

    await dialog.getByRole('button', { name: 'Mettre à jour', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.toast', { hasText: 'Liste mise à jour depuis clients.csv : 2 ajoutés, 1 modifié, 1 retiré.' }).waitFor();
    await banner.getByText(/mise à jour le/).waitFor();
    await shots(page, 'sources-banner');
  });

  test('a MySQL list made elsewhere names the server and the query, and needs this computer\'s credentials', async (t) => {
    const port = mariadbPort();
    const query = 'SELECT portable, ville FROM clients';
    const campaign = await linked(async (call) => {
      const connection = { host: '127.0.0.1', port, database: 'tolvix', user: 'tolvix', password: 'pw tolvix', tls: false };
      const preview = await call('import_stage_mysql', { connection, table: null, query });
      await call('import_commit', { source: { kind: 'staged' }, mapping: preview.mapping, link: true });
    });
    const { page } = await suite.startApp(t, { files: [campaign] });
    await ribbon(page).waitFor();
    const question = await openUpdate(page);
    assert.match(
      await question.innerText(),
      /va lire le connecteur mysql \(host 127\.0\.0\.1, database tolvix, user tolvix, query SELECT portable, ville FROM clients\), avec/,
    );
    await shots(page, 'sources-foreign-mysql');
    await question.getByRole('button', { name: 'Continuer' }).click();
    const dialog = page.getByRole('dialog', { name: 'Mettre à jour la liste' });
    const failure = dialog.getByRole('alert');
    await failure.waitFor();
    assert.match(await failure.innerText(), /^Les informations de connexion de «\u00a0MySQL \(requête\)\u00a0» ne sont pas enregistrées sur ce poste\./);
    assert.equal(await dialog.getByRole('button', { name: 'Mettre à jour', exact: true }).isDisabled(), true);
    await shots(page, 'sources-missing-credentials');
  });
});
