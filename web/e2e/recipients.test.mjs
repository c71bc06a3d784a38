// The recipients screen in the real page against the real back end: paging, typing, selecting, sorting,
// columns, the search pane, find and replace, bulk update, and the faults an edit can meet.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';

describe('the recipients screen', () => {
  const suite = signedInSuite('tolvix-recipients-');
  const campaign = suite.campaign;

  // New campaigns start with the columns "Nom" and "Prénom"; `labels` name the columns of the values.
  async function addRows(call, rows, labels = []) {
    let info = await call('doc_info');
    for (const label of labels) if (!info.columns.some((c) => c.label === label)) info = await call('column_add', { label });
    const columnIds = labels.map((label) => info.columns.find((c) => c.label === label).id);
    for (const [phone, ...values] of rows) {
      const { ids } = await call('row_add');
      await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
      for (let i = 0; i < values.length; i++)
        if (values[i] !== '') await call('row_update', { id: ids[0], field: { kind: 'column', id: columnIds[i] }, value: values[i] });
    }
  }

  // The application opened on a campaign, signed in, showing its recipients; stopped at the end of test `t`.
  async function open(t, path, { prepare } = {}) {
    const ops = [];
    // Heard from before the page loads: a restored session reaches the grid quickly.
    const record = (req) => {
      if (!req.url().endsWith('/ipc/doc_call')) return;
      try {
        const body = JSON.parse(req.postData() || '{}');
        ops.push({ cmd: body.cmd, args: body.args });
      } catch {
        // not ours
      }
    };
    const app = await suite.startApp(t, {
      files: path ? [path] : [],
      prepare: async (context) => {
        context.on('request', record);
        await prepare?.(context);
      },
    });
    await ribbon(app.page).waitFor();
    const tile = app.page.getByRole('button', { name: /^Nouvelle campagne/ });
    if (!path && (await tile.count()) > 0) await tile.click();
    await app.page.locator('.recipients-page').waitFor();
    return { app, page: app.page, ops, call: pageCall(app.page) };
  }

  const grid = (page) => page.locator('.grid-scroll');
  const line = (page, n) => page.locator(`.g-body .g-line[aria-rowindex="${n}"]`);
  const cells = async (page, n) => line(page, n).locator('.g-cell').allInnerTexts();
  const toast = (page, text) => page.locator('.toast', { hasText: text });
  const rowsAsked = (ops) => ops.filter((o) => o.cmd === 'view_rows').map((o) => o.args.offset);

  test('a 250-row view fetches pages 0, 1 and 2 only as scrolling needs them', async (t) => {
    const path = await campaign(async (call) => {
      const { ids } = await call('row_add');
      await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: '0612345678' });
      // 1 → 256 rows by doubling, then 6 off the end.
      for (let i = 0; i < 8; i++) await call('rows_duplicate', { target: { kind: 'all' } });
      const tail = await call('view_ids', { offset: 250, limit: 6 });
      await call('rows_delete', { target: { kind: 'ids', ids: tail } });
    });
    const { page, ops } = await open(t, path);
    const loaded = (n) => page.locator(`.g-body .g-line[data-id][aria-rowindex="${n}"]`).waitFor();
    await loaded(1);
    assert.deepEqual(rowsAsked(ops), [0]);
    await grid(page).evaluate((el) => (el.scrollTop = 90 * 24));
    await loaded(110);
    assert.deepEqual(rowsAsked(ops), [0, 100]);
    await grid(page).evaluate((el) => (el.scrollTop = el.scrollHeight));
    await loaded(250);
    assert.deepEqual(rowsAsked(ops), [0, 100, 200]);
    assert.equal(rowsAsked(ops).length, 3, 'each page once');
    assert.equal(await line(page, 251).count(), 0);
  });

  test('F2 then a number, Tab and a name typed at once fill the new row; an invalid number is kept and shown invalid', async (t) => {
    const path = await campaign((call) => addRows(call, [['0611111111', 'Martin']], ['Nom']));
    const { page, call } = await open(t, path);
    await line(page, 1).waitFor();
    await grid(page).focus();
    await page.keyboard.press('F2');
    await page.keyboard.type('0612345678');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Dupont');
    await page.keyboard.press('Enter');
    await waitFor(async () => {
      const rows = await call('view_rows', { offset: 0, limit: 10 });
      return rows.length === 2 && rows[1].phone === '0612345678' && rows[1].values[0] === 'Dupont';
    }, { what: 'the new row stored' });
    await waitFor(async () => (await cells(page, 2)).includes('Dupont'), { what: 'the new row drawn' });

    await line(page, 2).locator('.g-phone').dblclick();
    const editor = page.locator('.cell-editor');
    await editor.fill('12ab');
    await editor.press('Enter');
    const state = line(page, 2).locator('.g-icon').nth(1);
    await waitFor(async () => /^Invalide : ./.test((await state.getAttribute('title')) ?? ''), { what: 'the invalid state with its problem' });
    assert.ok((await cells(page, 2)).includes('12ab'));
    const [, stored] = await call('view_rows', { offset: 0, limit: 10 });
    assert.equal(stored.state, 'invalid');
    assert.ok(stored.problem);
  });

  test('keys that reach a just-opened editor before its next frame are kept, not selected and typed over', async (t) => {
    const path = await campaign((call) => addRows(call, [['0611111111', 'Martin']], ['Nom']));
    const { page, call } = await open(t, path);
    await line(page, 1).waitFor();
    // A busy machine draws late: hold every frame back so that typing overtakes it.
    await page.evaluate(() => {
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => setTimeout(() => raf(cb), 150);
    });
    await grid(page).focus();
    await page.keyboard.press('F2');
    await page.locator('.cell-editor').waitFor();
    await page.keyboard.type('0612345678', { delay: 40 });
    await page.keyboard.press('Tab');
    await page.locator('.cell-editor[aria-label="Nom"]').waitFor();
    await page.keyboard.type('Dupont', { delay: 40 });
    await page.keyboard.press('Enter');
    await waitFor(async () => {
      const rows = await call('view_rows', { offset: 0, limit: 10 });
      return rows.length === 2 && rows[1].phone === '0612345678' && rows[1].values[0] === 'Dupont';
    }, { what: 'the typed row stored whole' });
  });

  test('selecting with Shift and Ctrl, highlighting, deleting with and without a question, and undo', async (t) => {
    const rows = Array.from({ length: 6 }, (_, i) => [`06000000${10 + i}`, `N${i}`]);
    const path = await campaign((call) => addRows(call, rows, ['Nom']));
    const { page } = await open(t, path);
    await line(page, 6).waitFor();
    await line(page, 2).click();
    await line(page, 4).click({ modifiers: ['Shift'] });
    await page.getByText('3 sélectionnés').waitFor();
    await line(page, 3).click({ modifiers: ['Control'] });
    await page.getByText('2 sélectionnés').waitFor();
    assert.equal(await line(page, 3).getAttribute('aria-selected'), 'false');

    await page.getByRole('button', { name: 'Surligner' }).click();
    await page.getByRole('menuitem', { name: 'Jaune' }).click();
    await waitFor(async () => ((await line(page, 2).locator('.swatch').getAttribute('style')) ?? '').includes('--hl-2'), { what: 'the highlight' });
    assert.ok(((await line(page, 4).locator('.swatch').getAttribute('style')) ?? '').includes('--hl-2'));
    assert.equal(await line(page, 3).locator('.swatch.empty').count(), 1);

    // Two rows: a question first.
    await grid(page).focus();
    await page.keyboard.press('Delete');
    const question = page.getByRole('alertdialog', { name: 'Supprimer des destinataires' });
    await question.waitFor();
    assert.match(await question.innerText(), /Supprimer 2 destinataires de la liste \?/);
    await question.getByRole('button', { name: 'Supprimer' }).click();
    await toast(page, '2 destinataires supprimés.').waitFor();
    await waitFor(async () => (await page.locator('.g-body .g-line[data-id]').count()) === 4, { what: 'four rows left' });

    // One row: no question.
    await line(page, 1).click();
    await page.keyboard.press('Delete');
    await toast(page, '1 destinataire supprimé.').waitFor();
    assert.equal(await page.getByRole('alertdialog').count(), 0);

    await page.keyboard.press('Control+z');
    await toast(page, 'Annulé : la suppression.').waitFor();
    await waitFor(async () => (await page.locator('.g-body .g-line[data-id]').count()) === 4, { what: 'the row back' });
  });

  test('clicks on lines whose rows are still on their way select them, in the order they were made', async (t) => {
    const rows = Array.from({ length: 6 }, (_, i) => [`06000000${10 + i}`, `N${i}`]);
    const path = await campaign((call) => addRows(call, rows, ['Nom']));
    // The rows' answer is held back until both clicks are made: the lines stay drawn without their rows.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const prepare = (context) =>
      context.route(/\/ipc\/doc_call$/, async (route) => {
        if (JSON.parse(route.request().postData() || '{}').cmd === 'view_rows') await held;
        await route.continue();
      });
    const { page } = await open(t, path, { prepare });
    await line(page, 6).waitFor();
    assert.equal(await page.locator('.g-body .g-line[data-id]').count(), 0);
    await line(page, 2).click();
    await line(page, 4).click({ modifiers: ['Shift'] });
    await page.getByText('3 sélectionnés').waitFor();
    release();
    await waitFor(async () => (await page.locator('.g-body .g-line[aria-selected="true"]').count()) === 3, { what: 'three lines drawn selected' });
    assert.deepEqual(
      await page.locator('.g-body .g-line[aria-selected="true"]').evaluateAll((ls) => ls.map((l) => l.getAttribute('aria-rowindex'))),
      ['2', '3', '4'],
    );
  });

  test('a header click sorts ascending, then descending, then not at all', async (t) => {
    const path = await campaign((call) => addRows(call, [['0611111111', 'Bernard'], ['0622222222', 'Alain'], ['0633333333', 'Chloé']], ['Nom']));
    const { page } = await open(t, path);
    await line(page, 3).waitFor();
    const names = async () => [1, 2, 3].map(async (n) => (await cells(page, n))[6]);
    const order = async () => Promise.all(await names());
    const header = page.locator('.gh-cell', { hasText: /^Nom$/ });
    await header.click();
    await waitFor(async () => (await order()).join() === 'Alain,Bernard,Chloé', { what: 'ascending' });
    assert.equal(await header.getAttribute('aria-sort'), 'ascending');
    await header.click();
    await waitFor(async () => (await order()).join() === 'Chloé,Bernard,Alain', { what: 'descending' });
    await header.click();
    await waitFor(async () => (await order()).join() === 'Bernard,Alain,Chloé', { what: 'unsorted' });
    assert.equal(await header.getAttribute('aria-sort'), null);
  });

  test('a column is added, refused a clashing name, renamed, moved and deleted', async (t) => {
    const path = await campaign((call) => addRows(call, [['0611111111', 'Martin', 'Paris']], ['Nom', 'Ville']));
    const { page } = await open(t, path);
    await page.getByRole('button', { name: 'Colonnes' }).click();
    const dialog = page.getByRole('dialog', { name: 'Colonnes de la liste' });
    await dialog.waitFor();
    await screenshot(page, 'recipients-columns-dialog');
    const names = async () => (await dialog.getByRole('option').allInnerTexts()).map((t) => t.split(/\s/)[0]);
    await waitFor(async () => (await names()).join() === 'Téléphone,Nom,Prénom,Ville', { what: 'the columns listed' });
    await dialog.getByRole('button', { name: 'Ajouter…' }).click();
    const prompt = page.getByRole('dialog', { name: 'Ajouter une colonne' });
    await prompt.getByRole('textbox').fill('NÔM');
    await prompt.getByRole('button', { name: 'Ajouter' }).click();
    await prompt.getByText('« NÔM » désigne le même champ de fusion que la colonne « Nom » (majuscules, accents et ponctuation ne comptent pas).').waitFor();
    await prompt.getByRole('textbox').fill('Société');
    assert.equal(await prompt.getByRole('alert').count(), 0, 'typing clears the message');
    await prompt.getByRole('button', { name: 'Ajouter' }).click();
    await prompt.waitFor({ state: 'detached' });
    await waitFor(async () => (await names()).length === 5, { what: 'the new column' });
    assert.match(await dialog.getByRole('option', { selected: true }).innerText(), /^Société/);

    await dialog.getByRole('button', { name: 'Renommer…' }).click();
    const rename = page.getByRole('dialog', { name: 'Renommer la colonne' });
    await rename.getByRole('textbox').fill('Entreprise');
    await rename.getByRole('button', { name: 'Renommer' }).click();
    await rename.waitFor({ state: 'detached' });
    await dialog.getByRole('button', { name: 'Monter' }).click();
    await waitFor(async () => (await names()).join() === 'Téléphone,Nom,Prénom,Entreprise,Ville', { what: 'moved up' });
    assert.equal(await dialog.getByRole('button', { name: 'Descendre' }).isEnabled(), true);
    await page.locator('.gh-cell', { hasText: 'Entreprise' }).waitFor();

    await dialog.getByRole('option', { name: /^Ville/ }).click();
    assert.equal(await dialog.getByRole('button', { name: 'Descendre' }).isEnabled(), false);
    await dialog.getByRole('button', { name: 'Supprimer' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Supprimer la colonne' });
    assert.match(await confirm.innerText(), /Supprimer la colonne «\u00a0Ville\u00a0» et toutes ses valeurs \? Le champ \{\{Ville\}\}/);
    await confirm.getByRole('button', { name: 'Supprimer' }).click();
    await waitFor(async () => (await names()).length === 4, { what: 'deleted' });
    assert.equal(await page.locator('.gh-cell', { hasText: 'Ville' }).count(), 0);
  });

  test('a search rule finds rows, "Sélectionner" selects them, and the filter tags show the view', async (t) => {
    const rows = [['0611111111', 'Paris'], ['0622222222', 'Lyon'], ['0633333333', 'Paris'], ['12', 'Nice']];
    const path = await campaign((call) => addRows(call, rows, ['Ville']));
    const { page } = await open(t, path);
    await line(page, 4).waitFor();
    await page.keyboard.press('Control+f');
    const pane = page.getByRole('complementary', { name: 'Rechercher' });
    await pane.getByRole('button', { name: 'Ajouter une contrainte' }).click();
    await pane.getByRole('combobox', { name: 'Champ', exact: true }).selectOption({ label: 'Ville' });
    await pane.getByRole('combobox', { name: 'Opérateur' }).selectOption({ label: 'est égal à' });
    await pane.getByPlaceholder('valeur').fill('Paris');
    await pane.getByText('2 lignes sur 4').waitFor();
    await page.locator('.rc-filterbar').getByText('Recherche en cours').waitFor();
    await pane.getByRole('button', { name: 'Sélectionner' }).click();
    await page.getByText('2 sélectionnés').waitFor();

    await page.getByRole('button', { name: 'Vérifier / nettoyer' }).click();
    await page.getByRole('menuitem', { name: 'Afficher uniquement…' }).hover();
    await page.getByRole('menuitem', { name: /^Valide/ }).click();
    const bar = page.locator('.rc-filterbar');
    await bar.getByText('Uniquement : Valide').waitFor();
    await bar.getByText('2 lignes sur 4').waitFor();
    await screenshot(page, 'recipients-search-pane');
    await bar.getByRole('button', { name: 'Effacer la recherche' }).click();
    await bar.getByText('3 lignes sur 4').waitFor();
    await bar.getByRole('button', { name: 'Retirer le filtre' }).click();
    await bar.waitFor({ state: 'detached' });
  });

  test('find and replace counts, then replaces in one undo step; bulk update writes a filtered view', async (t) => {
    const rows = [['0611111111', 'rue Haute', 'a'], ['0622222222', 'rue Basse', 'b'], ['0633333333', 'avenue', 'c']];
    const path = await campaign((call) => addRows(call, rows, ['Adresse', 'Code']));
    const { page, call } = await open(t, path);
    await line(page, 3).waitFor();
    await page.getByRole('button', { name: 'Outils' }).click();
    await page.getByRole('menuitem', { name: 'Rechercher / remplacer…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Rechercher / remplacer' });
    const apply = dialog.getByRole('button', { name: 'Remplacer tout' });
    await dialog.getByRole('textbox', { name: 'Rechercher' }).fill('rue');
    await dialog.getByText('2 cellules trouvées dans 2 lignes').waitFor();
    assert.equal(await apply.isEnabled(), true);
    await dialog.getByRole('textbox', { name: 'Rechercher' }).fill('zzz');
    assert.equal(await apply.isEnabled(), false, 'disabled until the new count is in');
    await dialog.getByText('Aucune cellule trouvée').waitFor();
    assert.equal(await apply.isEnabled(), false);
    await dialog.getByRole('textbox', { name: 'Rechercher' }).fill('rue');
    await dialog.getByRole('textbox', { name: 'Remplacer par' }).fill('allée');
    await dialog.getByText('2 cellules trouvées dans 2 lignes').waitFor();
    await apply.click();
    await toast(page, '2 remplacements dans 2 lignes. Ctrl+Z pour annuler.').waitFor();
    await dialog.getByText('Aucune cellule trouvée').waitFor();
    await dialog.getByRole('button', { name: 'Fermer' }).first().click();
    const values = async () => (await call('view_rows', { offset: 0, limit: 10 })).map((r) => r.values[2]);
    assert.deepEqual(await values(), ['allée Haute', 'allée Basse', 'avenue']);
    await page.keyboard.press('Control+z');
    await toast(page, /^Annulé : /).waitFor();
    assert.deepEqual(await values(), ['rue Haute', 'rue Basse', 'avenue']);

    // A filtered view of two rows, updated as a whole.
    await page.keyboard.press('Control+f');
    await page.getByPlaceholder('texte, numéro, nom…').fill('rue');
    await page.locator('.rc-filterbar').getByText('2 lignes sur 3').waitFor();
    await page.getByRole('button', { name: 'Outils' }).click();
    await page.getByRole('menuitem', { name: 'Mise à jour groupée…' }).click();
    const bulk = page.getByRole('dialog', { name: 'Mise à jour groupée' });
    await bulk.getByLabel('Champ à modifier').selectOption({ label: 'Code' });
    assert.equal(await bulk.getByRole('radio', { name: 'Lignes affichées par la recherche ou le filtre (2)' }).isChecked(), true);
    await bulk.getByLabel('Nouvelle valeur').fill('Z');
    await bulk.getByRole('button', { name: 'Appliquer et fermer' }).click();
    await toast(page, '2 lignes modifiées (« Code » = « Z »). Ctrl+Z pour annuler.').waitFor();
    const all = await call('view_set', { spec: { search: '', state: null, highlight: null, sortBy: null, sortAsc: true, finder: null } });
    assert.equal(all.viewLen, 3);
    assert.deepEqual((await call('view_rows', { offset: 0, limit: 10 })).map((r) => r.values[3]), ['Z', 'Z', 'c']);
  });

  test('an edit of a row deleted meanwhile is refused and the stored value comes back', async (t) => {
    const path = await campaign((call) => addRows(call, [['0611111111', 'Martin'], ['0622222222', 'Durand']], ['Nom']));
    const { page, call } = await open(t, path);
    await line(page, 2).waitFor();
    const [first] = await call('view_ids', { offset: 0, limit: 1 });
    await line(page, 1).locator('.g-cell').nth(6).dblclick();
    // Another caller deletes the row while the cell is being edited.
    await call('rows_delete', { target: { kind: 'ids', ids: [first] } });
    await page.locator('.cell-editor').fill('Dubois');
    await page.locator('.cell-editor').press('Escape');
    assert.ok((await cells(page, 1)).includes('Martin'), 'Escape sends nothing');
    await line(page, 1).locator('.g-cell').nth(6).dblclick();
    await page.locator('.cell-editor').fill('Dubois');
    await page.locator('.cell-editor').press('Enter');
    await toast(page, "Ce destinataire n'existe plus.").waitFor();
    await waitFor(async () => (await cells(page, 1)).includes('Martin'), { what: 'the stored value again' });
  });

  test('screenshot: 30 rows with duplicates, invalid numbers and highlights', async (t) => {
    const names = ['Martin', 'Bernard', 'Dubois', 'Thomas', 'Robert', 'Richard', 'Petit', 'Durand', 'Leroy', 'Moreau'];
    const rows = Array.from({ length: 30 }, (_, i) => {
      const phone = i % 9 === 4 ? `06 12 ${i}` : i % 7 === 3 ? '06 12 34 56 78' : `06 ${String(10 + i).padStart(2, '0')} 34 56 ${String(20 + i).padStart(2, '0')}`;
      return [phone, names[i % 10], ['Paris', 'Lyon', 'Nantes'][i % 3]];
    });
    const path = await campaign(async (call) => {
      await addRows(call, rows, ['Nom', 'Ville']);
      const ids = await call('view_ids', { offset: 0, limit: 30 });
      await call('rows_highlight', { target: { kind: 'ids', ids: ids.filter((_, i) => i % 5 === 1) }, code: 2 });
      await call('rows_highlight', { target: { kind: 'ids', ids: ids.filter((_, i) => i % 8 === 6) }, code: 5 });
    });
    const { page } = await open(t, path);
    await line(page, 30).waitFor();
    await line(page, 3).click();
    await screenshot(page, 'recipients-30-rows');
    await page.getByRole('button', { name: 'Rechercher' }).click();
    await page.getByPlaceholder('texte, numéro, nom…').fill('Paris');
    await page.locator('.rc-filterbar').getByText('10 lignes sur 30').waitFor();
    await screenshot(page, 'recipients-search-open');
  });
});
