// The PrestaShop and E-deal forms against the real back end and services played by the fakes: a first read that
// saves the settings, then a second visit where the form fills itself from them, the key never reaching the
// page, and the stored key reads the shop again; E-deal's populations listed, searched and read.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { authorizeInBrowser, pageCall, ribbon, screenshot, startApp, startFakes, waitFor } from './account.mjs';

const KEY = 'WSKEY0123456789';

describe('the PrestaShop and E-deal forms', () => {
  let fakes, app, call;
  const page = () => app.page;
  const wizard = () => page().getByRole('dialog', { name: /^Importer des destinataires/ });
  const form = () => wizard().locator('fieldset.connector-form');

  async function openTile(name, firstLabel) {
    await page().locator('[data-show="import"]').click();
    await wizard().getByRole('heading', { name: 'Choisissez la source' }).waitFor();
    await wizard().getByRole('button', { name, exact: true }).click();
    await form().getByLabel(firstLabel).waitFor();
  }
  const openPrestashop = () => openTile('Prestashop', 'Adresse de votre boutique :');

  async function shots(name) {
    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page().setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page().emulateMedia({ colorScheme: scheme });
        await screenshot(page(), `connectors-${name}-${width}x${height}-${scheme}`);
      }
    }
    await page().setViewportSize({ width: 1280, height: 800 });
    await page().emulateMedia({ colorScheme: 'light' });
  }

  async function phones() {
    const rows = await call('view_rows', { offset: 0, limit: 100 });
    return rows.map((r) => r.phone);
  }

  before(async () => {
    fakes = await startFakes(['--demo', '--shops']);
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

  test('a first read with the key typed saves the settings and imports the newsletter subscribers', async () => {
    await openPrestashop();
    const next = wizard().getByRole('button', { name: 'Suivant' });
    assert.equal(await next.isDisabled(), true);
    await form().getByLabel('Adresse de votre boutique :').fill(fakes.prestashop);
    await form().getByLabel('Clé du webservice :').fill('FAUSSE');
    await next.click();
    await wizard().getByText('Prestashop refuse la clé du webservice : vérifiez-la (Paramètres avancés > Webservice).').waitFor();
    assert.equal(await call('connector_saved', { connector: 'prestashop' }), null, 'a refused read saves nothing');

    await form().getByLabel('Clé du webservice :').fill(KEY);
    await form().getByLabel('Enregistrer ces informations').check();
    await form().getByRole('button', { name: "Plus d'options…" }).click();
    await form().getByLabel('Filtre avancé :').waitFor();
    await shots('prestashop');

    await next.click();
    await wizard().getByText('3 lignes à importer').waitFor();
    await wizard().getByRole('button', { name: 'Importer', exact: true }).click();
    await wizard().waitFor({ state: 'detached' });
    await waitFor(async () => (await phones()).length === 3, { what: 'the three subscribers' });
  });

  test('the saved settings fill the form without the key, and the stored key reads the shop again', async () => {
    await openPrestashop();
    await waitFor(async () => (await form().getByLabel('Adresse de votre boutique :').inputValue()) === fakes.prestashop, {
      what: 'the saved address',
    });
    const key = form().getByLabel('Clé du webservice :');
    assert.equal(await key.inputValue(), '');
    assert.equal(await key.getAttribute('placeholder'), '(enregistré : laissez vide pour le garder)');
    assert.equal(await form().getByLabel('Enregistrer ces informations').isChecked(), true);
    assert.equal(await form().getByLabel('Uniquement les inscrits à la newsletter').isChecked(), true);
    const leaks = await page().evaluate((secret) => {
      const values = [...document.querySelectorAll('input, textarea')].map((i) => i.value);
      const stored = [localStorage, sessionStorage].flatMap((s) => Object.keys(s).map((k) => s.getItem(k)));
      return [document.documentElement.outerHTML, ...values, ...stored].filter((t) => t && t.includes(secret)).length;
    }, KEY);
    assert.equal(leaks, 0);

    // Everyone this time, with the stored key.
    await form().getByLabel('Uniquement les inscrits à la newsletter').uncheck();
    await wizard().getByRole('button', { name: 'Suivant' }).click();
    await wizard().getByText('4 lignes à importer').waitFor();
    await wizard().getByRole('button', { name: 'Annuler' }).click();
    await wizard().waitFor({ state: 'detached' });
  });

  test('E-deal lists the populations, finds one by a search in lower case and reads it on a double click', async () => {
    await openTile('E-deal', "Adresse d'accès à l'API :");
    const connect = form().getByRole('button', { name: 'Connexion' });
    assert.equal(await connect.isDisabled(), true);
    await form().getByLabel("Adresse d'accès à l'API :").fill(fakes.edeal);
    await form().getByLabel('Jeton de sécurité :').fill('edeal-jeton-42');
    await connect.click();
    const list = form().getByRole('table', { name: 'Population (2)' });
    await list.waitFor();
    await form().getByLabel('Rechercher une population…').fill(' clients fid');
    await waitFor(async () => (await list.locator('tbody tr').count()) === 1, { what: 'the one population found' });
    await list.getByText('Clients fidèles').click();
    await shots('edeal');
    await list.getByText('Clients fidèles').dblclick();
    await wizard().getByText('4 lignes à importer').waitFor();
    await wizard().getByRole('button', { name: 'Annuler' }).click();
    await wizard().waitFor({ state: 'detached' });
  });
});
