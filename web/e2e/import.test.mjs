// Recipients brought in through the import dialog of the real page against the real back end: a
// windows-1252 CSV file and a pasted block with the mapping adjusted, the failures that keep the dialog on its
// step, a workbook's second sheet and a vCard file. The files are chosen through the host's scripted dialog.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { authorizeInBrowser, ribbon, startApp, startFakes, waitFor } from './account.mjs';

const FIXTURES = fileURLToPath(new URL('../../tests/import/fixtures/', import.meta.url));

describe('the import dialog', () => {
  let fakes, app, work;
  const page = () => app.page;
  const wizard = () => page().getByRole('dialog', { name: /^Importer des destinataires/ });
  const toast = () => page().locator('.toast');

  // The campaign as the back end holds it, row by row: the phone as typed and the cells.
  async function rows() {
    const r = await page().evaluate(() =>
      window.__TOLVIX_HOST__.invoke('doc_call', { cmd: 'view_rows', args: { offset: 0, limit: 100 } }),
    );
    return r.map((row) => [row.phone, ...row.values]);
  }

  async function columns() {
    const info = await page().evaluate(() => window.__TOLVIX_HOST__.invoke('doc_call', { cmd: 'doc_info', args: {} }));
    return info.columns.map((c) => c.label);
  }

  async function openWizard() {
    await page().locator('[data-show="import"]').click();
    await wizard().getByRole('heading', { name: 'Choisissez la source' }).waitFor();
  }

  async function chooseFile(tile, path) {
    await app.control('dialog-answers', { answers: [path] });
    await wizard().getByRole('button', { name: tile, exact: true }).click();
  }

  async function commit() {
    await wizard().getByRole('button', { name: 'Importer', exact: true }).click();
    await wizard().waitFor({ state: 'detached' });
  }

  // The target shown under a source column's heading.
  const chosen = (heading) => wizard().getByLabel(heading, { exact: true }).locator('option:checked').innerText();

  const total = async () => /Destinataires : (\d+)/.exec(await page().locator('.statusbar').innerText())?.[1];

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'tolvix-import-'));
    fakes = await startFakes();
    app = await startApp({ fakes });
    await page().getByRole('button', { name: 'Se connecter avec mon compte Dravem' }).click();
    await authorizeInBrowser(app, fakes);
    await ribbon(page()).waitFor();
    await page().getByRole('button', { name: /^Nouvelle campagne/ }).click();
    await page().locator('[data-show="import"]').waitFor();
  });

  after(async () => {
    await app?.stop();
    await fakes?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a ";" windows-1252 CSV file comes in with its mapping adjusted', async () => {
    const path = join(work, 'clients.csv');
    const text = 'Téléphone;Nom;Ville;Remarque\r\n06 23 45 67 89;Léa Dupré;Besançon;à rappeler\r\n0698765432;Noël Müller;Orléans;\r\n';
    writeFileSync(path, Buffer.from(text, 'latin1'));
    await openWizard();
    await chooseFile('Fichier CSV', path);

    await wizard().getByRole('heading', { name: 'Importer des destinataires : Fichier CSV' }).waitFor();
    assert.deepEqual((await app.control('dialogs')).at(-1).filters, [{ name: 'Fichiers CSV ou texte', extensions: ['csv', 'txt', 'tsv'] }]);
    assert.equal(await wizard().getByLabel('Séparateur').inputValue(), ';');
    assert.equal(await wizard().getByLabel('Encodage').inputValue(), 'windows-1252');
    assert.equal(await wizard().getByText('2 lignes à importer').count(), 1);
    await wizard().getByRole('cell', { name: 'Besançon' }).waitFor();
    // A new campaign has a "Nom" column: the guess fills it, the rest would be new columns.
    assert.equal(await wizard().getByLabel('Téléphone', { exact: true }).inputValue(), 'phone');
    assert.equal(await wizard().getByLabel('Ville', { exact: true }).inputValue(), 'newColumn');
    // A list imported into an empty campaign stays linked to its file unless the user says otherwise.
    assert.equal(await wizard().getByLabel('Garder le lien avec cette source').isChecked(), true);
    assert.equal(await wizard().getByLabel('Garder le lien avec cette source').isDisabled(), false);

    await wizard().getByLabel('Remarque', { exact: true }).selectOption({ label: 'Ignorer' });
    await commit();

    await toast().getByText('2 destinataires importés, nouvelle colonne : Ville.', { exact: true }).waitFor();
    await page().locator('.linked-banner', { hasText: 'Liste reliée à clients.csv' }).waitFor();
    assert.equal(await total(), '2');
    assert.deepEqual(await rows(), [
      ['06 23 45 67 89', 'Léa Dupré', '', 'Besançon'],
      ['0698765432', 'Noël Müller', '', 'Orléans'],
    ]);
    assert.deepEqual(await columns(), ['Nom', 'Prénom', 'Ville']);
    await page().locator('.content').getByText('Noël Müller').waitFor();
  });

  test('a pasted block comes in from the paste step, with no link offered', async () => {
    await openWizard();
    await wizard().getByRole('button', { name: 'Copier / coller', exact: true }).click();
    const area = wizard().getByRole('textbox');
    await area.fill('Portable\tPrénom\tVille\n0755667788\tJulie\tNantes\n0622334455\tMarc\tBrest\n');
    await wizard().getByRole('button', { name: 'Suivant' }).click();

    await wizard().getByRole('heading', { name: 'Importer des destinataires : Copier / coller' }).waitFor();
    assert.equal(await wizard().getByLabel('Garder le lien avec cette source').count(), 0);
    assert.equal(await chosen('Prénom'), 'Colonne «\u00a0Prénom\u00a0»');
    assert.equal(await chosen('Ville'), 'Colonne «\u00a0Ville\u00a0»');
    // The city goes nowhere this time; the first names land in the existing column.
    await wizard().getByLabel('Ville', { exact: true }).selectOption({ label: 'Ignorer' });
    await commit();

    await toast().getByText('2 destinataires importés.', { exact: true }).waitFor();
    assert.equal(await total(), '4');
    assert.deepEqual((await rows()).slice(2), [
      ['0755667788', '', 'Julie', ''],
      ['0622334455', '', 'Marc', ''],
    ]);
  });

  test('an encoding the back end does not know and an empty file keep the dialog on its step', async () => {
    const path = join(work, 'liste.csv');
    writeFileSync(path, Buffer.from('Téléphone;Nom\r\n0612345678;Zoé\r\n', 'latin1'));
    await openWizard();
    await chooseFile('Fichier CSV', path);
    const encoding = wizard().getByLabel('Encodage');
    await encoding.waitFor();
    // The list offers only names the back end reads; a foreign one can only come from outside the page.
    await encoding.evaluate((select) => select.append(new Option('klingon', 'klingon')));
    await encoding.selectOption('klingon');
    await wizard().getByRole('alert').getByText('Encodage inconnu : klingon').waitFor();
    assert.equal(await wizard().getByText('1 ligne à importer').count(), 1);
    assert.equal(await encoding.inputValue(), 'windows-1252');

    await wizard().getByRole('button', { name: 'Précédent' }).click();
    const empty = join(work, 'vide.csv');
    writeFileSync(empty, '');
    const answer = await app.ipc('doc_call', {
      cmd: 'import_preview',
      args: { source: { kind: 'csv', path: empty, delimiter: null, encoding: null, header: null } },
    });
    await chooseFile('Fichier CSV', empty);
    if (!answer.ok) {
      await wizard().getByRole('alert').getByText(answer.error).waitFor();
      assert.equal(await wizard().getByRole('heading', { name: 'Choisissez la source' }).count(), 1);
    } else {
      // Read without complaint: nothing to import, and the commit is not offered.
      await wizard().getByText('0 ligne à importer').waitFor();
      assert.equal(await wizard().getByRole('button', { name: 'Importer', exact: true }).isDisabled(), true);
    }
    await wizard().getByRole('button', { name: 'Annuler' }).click();
    await wizard().waitFor({ state: 'detached' });
    assert.equal(await total(), '4');
  });

  test("a workbook's second sheet comes in once chosen", async () => {
    await openWizard();
    await chooseFile('Fichier Excel', join(FIXTURES, 'cells.xlsx'));
    const sheet = wizard().getByLabel('Feuille');
    await sheet.waitFor();
    assert.equal(await sheet.inputValue(), 'Cellules');
    assert.deepEqual(await sheet.locator('option').allInnerTexts(), ['Cellules', 'Été 2024']);
    await sheet.selectOption('Été 2024');
    await wizard().getByRole('cell', { name: 'Durand' }).waitFor();
    assert.equal(await wizard().getByText('1 ligne à importer').count(), 1);
    await commit();

    await toast().getByText('1 destinataire importé, 1 numéro complété de son 0 initial.', { exact: true }).waitFor();
    assert.deepEqual((await rows()).at(-1), ['0612345678', 'Durand', '', '']);
  });

  test('a vCard file comes in', async () => {
    const path = join(work, 'contacts.vcf');
    writeFileSync(
      path,
      'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lefèvre;Anne;;;\r\nFN:Anne Lefèvre\r\nTEL;TYPE=CELL:+33 6 55 44 33 22\r\nEND:VCARD\r\n',
    );
    await openWizard();
    await chooseFile('Fichiers vCard (vcf)', path);
    await wizard().getByRole('heading', { name: 'Importer des destinataires : Fichiers vCard (vcf)' }).waitFor();
    assert.equal(await wizard().getByLabel('La première ligne contient les titres').count(), 0);
    await commit();

    await toast().getByText('1 destinataire importé, nouvelle colonne : Nom complet.', { exact: true }).waitFor();
    await waitFor(async () => (await total()) === '6', { what: 'six recipients' });
    const last = (await rows()).at(-1);
    assert.equal(last[0], '+33 6 55 44 33 22');
    assert.deepEqual(last.slice(1, 3), ['Lefèvre', 'Anne']);
  });
});
