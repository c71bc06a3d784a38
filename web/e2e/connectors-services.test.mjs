// The HelloAsso tile against the real back end and the demo's HelloAsso fake: a wrong secret is refused, the
// single organisation's forms are listed at once, a form's registrations are imported, and the saved settings
// fill the form again without the secret ever reaching the page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { authorizeInBrowser, pageCall, ribbon, screenshot, startApp, startFakes, waitFor } from './account.mjs';

const SECRET = 'demo-secret';

describe('the HelloAsso tile', () => {
  let fakes, app, call;
  const page = () => app.page;
  const wizard = () => page().getByRole('dialog', { name: /^Importer des destinataires/ });
  const form = () => wizard().locator('fieldset.connector-form');

  async function openHelloAsso() {
    await page().locator('[data-show="import"]').click();
    await wizard().getByRole('heading', { name: 'Choisissez la source' }).waitFor();
    await wizard().getByRole('button', { name: 'HelloAsso', exact: true }).click();
    await form().getByLabel('Identifiant client (client ID) :').waitFor();
  }

  before(async () => {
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

  test('a form of the organisation is listed and its registrations imported', async () => {
    await openHelloAsso();
    const connect = form().getByRole('button', { name: 'Connexion' });
    assert.equal(await connect.isDisabled(), true);
    await form().getByLabel('Identifiant client (client ID) :').fill('demo-client');
    await form().getByLabel('Secret client :').fill('faux');
    await connect.click();
    const failure = form().getByRole('alert');
    await failure.waitFor();
    assert.match(await failure.innerText(), /^HelloAsso refuse ces identifiants/);

    await form().getByLabel('Secret client :').fill(SECRET);
    await form().getByLabel('Enregistrer ces informations').check();
    await connect.click();
    // One organisation: chosen at once, its forms listed.
    const forms = form().getByRole('table', { name: 'Formulaire' });
    await forms.waitFor();
    assert.equal(await form().getByLabel('Organisation :').inputValue(), 'club-des-voiles');
    assert.deepEqual(await forms.locator('tbody tr').first().locator('td').allInnerTexts(), ['Adhésion 2025', 'Adhésion']);
    await forms.getByText('Adhésion 2025').click();
    // Away from the rows, so that no hover passes for a choice in the pictures.
    await page().mouse.move(5, 790);
    for (const [width, height] of [
      [1280, 800],
      [960, 600],
    ]) {
      await page().setViewportSize({ width, height });
      for (const scheme of ['light', 'dark']) {
        await page().emulateMedia({ colorScheme: scheme });
        await screenshot(page(), `connectors-helloasso-${width}x${height}-${scheme}`);
      }
    }
    await page().setViewportSize({ width: 1280, height: 800 });
    await page().emulateMedia({ colorScheme: 'light' });

    await wizard().getByRole('button', { name: 'Suivant' }).click();
    // 36 registrations: two without a number and one number given twice.
    await wizard().getByText('33 lignes à importer').waitFor();
    await wizard().getByRole('button', { name: 'Importer', exact: true }).click();
    await wizard().waitFor({ state: 'detached' });
    await waitFor(async () => (await call('view_rows', { offset: 0, limit: 100 })).length === 33, { what: 'the 33 registrations' });
  });

  test('the saved settings fill the form again and the secret stays in the back end', async () => {
    await openHelloAsso();
    await waitFor(async () => (await form().getByLabel('Identifiant client (client ID) :').inputValue()) === 'demo-client', {
      what: 'the saved client',
    });
    const secret = form().getByLabel('Secret client :');
    assert.equal(await secret.inputValue(), '');
    assert.equal(await secret.getAttribute('placeholder'), '(enregistré : laissez vide pour le garder)');
    assert.equal(await form().getByLabel('Enregistrer ces informations').isChecked(), true);
    const saved = await call('connector_saved', { connector: 'helloasso' });
    assert.deepEqual(saved, { clientId: 'demo-client', savedSecrets: ['secret'] });
    const leaks = await page().evaluate((s) => {
      const values = [...document.querySelectorAll('input, textarea')].map((i) => i.value);
      const stored = [localStorage, sessionStorage].flatMap((st) => Object.keys(st).map((k) => st.getItem(k)));
      return [document.documentElement.outerHTML, ...values, ...stored].filter((t) => t && t.includes(s)).length;
    }, SECRET);
    assert.equal(leaks, 0);

    // The untouched secret is the stored one.
    await form().getByRole('button', { name: 'Connexion' }).click();
    await form().getByRole('table', { name: 'Formulaire' }).getByText('Régate de printemps').dblclick();
    await wizard().getByText('2 lignes à importer').waitFor();
    await wizard().getByRole('button', { name: 'Annuler' }).click();
    await wizard().waitFor({ state: 'detached' });
  });
});
