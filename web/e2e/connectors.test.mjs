// The import dialog's connector tiles against the real back end: the MySQL form lists the tables and views of a
// private MariaDB server, imports a table and then a typed SELECT with the saved settings, whose password never
// reaches the page; the account's contact lists stage a list of the fake service.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { authorizeInBrowser, pageCall, ribbon, screenshot, startApp, startFakes, waitFor } from './account.mjs';

const PASSWORD = 'pw tolvix';

function mariadb() {
  const state = process.env.TOLVIX_MARIADB_STATE;
  assert.ok(state, 'TOLVIX_MARIADB_STATE names the MariaDB fixture (ctest sets it)');
  const facts = Object.fromEntries(
    readFileSync(state, 'utf8')
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
  return { port: facts.PLAIN_PORT };
}

describe('the connector tiles', () => {
  let fakes, app, call;
  const page = () => app.page;
  const wizard = () => page().getByRole('dialog', { name: /^Importer des destinataires/ });
  const form = () => wizard().locator('fieldset.connector-form');

  async function openMysql() {
    await page().locator('[data-show="import"]').click();
    await wizard().getByRole('heading', { name: 'Choisissez la source' }).waitFor();
    await wizard().getByRole('button', { name: 'MySQL', exact: true }).click();
    await form().getByLabel('Serveur :').waitFor();
  }

  async function commit() {
    await wizard().getByRole('button', { name: 'Importer', exact: true }).click();
    await wizard().waitFor({ state: 'detached' });
  }

  async function phones() {
    const rows = await call('view_rows', { offset: 0, limit: 100 });
    return rows.map((r) => r.phone);
  }

  before(async () => {
    // The stand-in account: its service takes the session's token and has two contact lists.
    fakes = await startFakes(['--demo']);
    app = await startApp({ fakes });
    call = pageCall(page());
    await page().getByRole('button', { name: 'Se connecter avec mon compte Dravem' }).click();
    await authorizeInBrowser(app, fakes);
    await ribbon(page()).waitFor();
    await page().getByRole('button', { name: /^Nouvelle campagne/ }).click();
    await page().locator('[data-show="import"]').waitFor();
  });

  after(async () => {
    await app?.stop();
    await fakes?.stop();
  });

  test('the MySQL form lists tables and views, and imports a table', async () => {
    const { port } = mariadb();
    await openMysql();
    await form().getByLabel('Serveur :').fill('127.0.0.1');
    await form().getByLabel('Port').fill(port);
    await form().getByLabel('Base de données :').fill('tolvix');
    await form().getByLabel('Utilisateur :').fill('tolvix');
    await form().getByLabel('Mot de passe :').fill('faux');
    await form().getByRole('button', { name: 'Connexion' }).click();
    const failure = form().getByRole('alert');
    await failure.waitFor();
    assert.match(await failure.innerText(), /^Impossible de se connecter au serveur MySQL\.\n\nAccess denied/);

    await form().getByLabel('Mot de passe :').fill(PASSWORD);
    await form().getByLabel('Enregistrer ces informations').check();
    await form().getByRole('button', { name: 'Connexion' }).click();
    const tables = form().getByRole('table', { name: 'Table (7)' });
    await tables.waitFor();
    assert.deepEqual(await tables.locator('tbody tr').first().locator('td').allInnerTexts(), ['clients', 'table']);
    assert.deepEqual(await tables.locator('tbody tr').nth(1).locator('td').allInnerTexts(), ['clients_actifs', 'vue']);
    await tables.getByText('clients', { exact: true }).click();
    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page().setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page().emulateMedia({ colorScheme: scheme });
        await screenshot(page(), `connectors-mysql-${width}x${height}-${scheme}`);
      }
    }
    await page().setViewportSize({ width: 1280, height: 800 });
    await page().emulateMedia({ colorScheme: 'light' });

    await wizard().getByRole('button', { name: 'Suivant' }).click();
    await wizard().getByText('3 lignes à importer').waitFor();
    await wizard().getByLabel('portable', { exact: true }).selectOption('phone');
    await commit();
    // The client without a number comes in as an invalid row, as from any other source.
    await waitFor(async () => (await phones()).length === 3, { what: 'the three clients' });
    assert.deepEqual(await phones(), ['06 12 34 56 78', '+33 6 98 76 54 32', '']);
  });

  test('the saved settings fill the form without the password, and a typed SELECT is imported', async () => {
    await openMysql();
    await waitFor(async () => (await form().getByLabel('Serveur :').inputValue()) === '127.0.0.1', { what: 'the saved server' });
    const password = form().getByLabel('Mot de passe :');
    assert.equal(await password.inputValue(), '');
    assert.equal(await password.getAttribute('placeholder'), '(enregistré : laissez vide pour le garder)');
    assert.equal(await form().getByLabel('Enregistrer ces informations').isChecked(), true);
    // Nowhere in the page: its document, its inputs' values, its storage.
    const leaks = await page().evaluate((secret) => {
      const values = [...document.querySelectorAll('input, textarea')].map((i) => i.value);
      const stored = [localStorage, sessionStorage].flatMap((s) => Object.keys(s).map((k) => s.getItem(k)));
      return [document.documentElement.outerHTML, ...values, ...stored].filter((t) => t && t.includes(secret)).length;
    }, PASSWORD);
    assert.equal(leaks, 0);
    const saved = await call('connector_saved', { connector: 'mysql' });
    assert.deepEqual(saved.savedSecrets, ['password']);
    assert.equal(JSON.stringify(saved).includes(PASSWORD), false);

    await form().getByRole('button', { name: 'Connexion' }).click();
    await form().getByLabel("Utiliser une requête SQL plutôt qu'une table").check();
    await form().getByRole('textbox', { name: "Utiliser une requête SQL plutôt qu'une table" }).fill('SELECT portable, nom FROM clients WHERE actif = 1;');
    await wizard().getByRole('button', { name: 'Suivant' }).click();
    await wizard().getByText('2 lignes à importer').waitFor();
    // Back to the form, which starts again from the saved settings.
    await wizard().getByRole('button', { name: 'Précédent' }).click();
    await waitFor(async () => (await form().getByLabel('Serveur :').inputValue()) === '127.0.0.1', { what: 'the form again' });
    assert.equal(await form().getByRole('table').count(), 0);
    await wizard().getByRole('button', { name: 'Annuler' }).click();
    await wizard().waitFor({ state: 'detached' });
  });

  test("the account's contact lists: a list chosen on the tile is staged and imported", async () => {
    await page().locator('[data-show="import"]').click();
    await wizard().getByRole('button', { name: 'Mes listes', exact: true }).click();
    const lists = wizard().getByRole('table', { name: 'Choisissez une liste' });
    await lists.waitFor();
    const before = (await phones()).length;
    await lists.getByText('Clients fidèles').dblclick();
    await wizard().getByText('3 lignes à importer').waitFor();
    await commit();
    await waitFor(async () => (await phones()).length === before + 3, { what: 'the three contacts of the list' });
  });
});
