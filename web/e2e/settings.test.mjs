// The options dialog and the network dialog in the real page against the real back end: the settings read
// back from options.json, the proxy password read back from the real keyring, and a diagnosis against peers on
// loopback.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { freePort, ribbon, screenshot, signedInSuite, startApp, waitFor } from './account.mjs';

// The stored proxy password as the system's credential store holds it, or null when there is none.
function storedPassword(keyring) {
  const r = spawnSync('secret-tool', ['lookup', 'service', 'com.dravem.tolvix', 'account', 'proxy_password'], {
    env: { ...process.env, ...keyring.env },
    encoding: 'utf8',
  });
  return r.status === 0 ? r.stdout : null;
}

const optionsFile = (dataHome) => JSON.parse(readFileSync(join(dataHome, 'com.dravem.tolvix', 'options.json'), 'utf8'));

// A loopback port held by another program, as the sign-in's may be.
function holdPort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

describe('settings', () => {
  const suite = signedInSuite('tolvix-settings-');

  async function openApp(t, options = {}) {
    const dataHome = mkdtempSync(join(suite.work, 'data-'));
    const app = await suite.startApp(t, { dataHome, stateHome: mkdtempSync(join(suite.work, 'state-')), ...options });
    await ribbon(app.page).waitFor();
    return { app, page: app.page, dataHome };
  }

  async function openOptions(page) {
    await page.getByRole('tab', { name: 'Paramètres' }).click();
    await page.getByRole('button', { name: 'Options' }).click();
    const dialog = page.getByRole('dialog', { name: 'Tolvix : options' });
    await dialog.getByRole('tab', { name: 'Général' }).waitFor();
    return dialog;
  }

  async function saveAndWaitClosed(dialog) {
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
  }

  test('the options go to options.json and come back, and the proxy password is kept, changed and removed in the keyring', async (t) => {
    const { page, dataHome } = await openApp(t);
    let dialog = await openOptions(page);
    await dialog.getByLabel('Rouvrir la dernière campagne').check();
    await dialog.getByRole('tab', { name: 'Envoi' }).click();
    await dialog.getByLabel('Enregistrer automatiquement la campagne avant et après un envoi').uncheck();
    await dialog.getByRole('tab', { name: 'Anonymisation' }).click();
    await dialog.getByLabel("Activer l'anonymisation").check();
    await dialog.getByLabel('Mois').fill('6');
    await dialog.getByRole('tab', { name: 'Avancé' }).click();
    await dialog.getByLabel('Activer le journal de diagnostic').check();
    await dialog.getByRole('tab', { name: 'Connexion' }).click();
    await dialog.getByLabel('Proxy manuel').check();
    await dialog.getByLabel('Serveur', { exact: true }).fill('proxy.entreprise.local');
    await dialog.getByLabel('Port', { exact: true }).fill('3128');
    await dialog.getByLabel('Ce serveur demande une authentification').check();
    await dialog.getByLabel('Identifiant').fill('alice');
    await dialog.getByLabel('Mot de passe', { exact: true }).fill('premier');
    await saveAndWaitClosed(dialog);

    const saved = optionsFile(dataHome);
    assert.equal(saved.startup, 'last');
    assert.equal(saved.autoSaveOnSend, false);
    assert.deepEqual(saved.anonymize, { enabled: true, months: 6, ask: true });
    assert.equal(saved.diagnosticLog, true);
    assert.deepEqual(saved.proxy, { mode: 'manual', kind: 'http', host: 'proxy.entreprise.local', port: 3128, auth: true, username: 'alice' });
    assert.ok(!readFileSync(join(dataHome, 'com.dravem.tolvix', 'options.json'), 'utf8').includes('premier'), 'no password in the file');
    assert.equal(storedPassword(suite.keyring), 'premier');

    // Opened again, the dialog reads the file back; nothing typed keeps the stored password.
    dialog = await openOptions(page);
    assert.equal(await dialog.getByLabel('Rouvrir la dernière campagne').isChecked(), true);
    await dialog.getByRole('tab', { name: 'Connexion' }).click();
    assert.equal(await dialog.getByLabel('Serveur', { exact: true }).inputValue(), 'proxy.entreprise.local');
    assert.equal(await dialog.getByLabel('Mot de passe', { exact: true }).getAttribute('placeholder'), '(enregistré : laissez vide pour le garder)');
    await saveAndWaitClosed(dialog);
    assert.equal(storedPassword(suite.keyring), 'premier', 'kept');

    dialog = await openOptions(page);
    await dialog.getByRole('tab', { name: 'Connexion' }).click();
    await dialog.getByLabel('Mot de passe', { exact: true }).fill('second');
    await saveAndWaitClosed(dialog);
    assert.equal(storedPassword(suite.keyring), 'second', 'changed');

    dialog = await openOptions(page);
    await dialog.getByRole('tab', { name: 'Connexion' }).click();
    await dialog.getByLabel('Utiliser les réglages du système (recommandé)').check();
    await saveAndWaitClosed(dialog);
    assert.equal(storedPassword(suite.keyring), null, 'removed');
    assert.equal(optionsFile(dataHome).proxy.mode, 'system');
  });

  test('a proxy the back end refuses keeps the dialog open with the edits', async (t) => {
    const { page, dataHome } = await openApp(t);
    const dialog = await openOptions(page);
    await dialog.getByRole('tab', { name: 'Connexion' }).click();
    await dialog.getByLabel('Proxy manuel').check();
    await dialog.getByLabel('Serveur', { exact: true }).fill('http://proxy.lan');
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Serveur de proxy invalide : indiquez seulement son nom ou son adresse (sans http://).' }).waitFor();
    assert.equal(await dialog.getByLabel('Serveur', { exact: true }).inputValue(), 'http://proxy.lan');
    assert.equal(await dialog.getByLabel('Proxy manuel').isChecked(), true);
    assert.equal(await dialog.getByRole('button', { name: 'OK' }).isEnabled(), true);
    const file = join(dataHome, 'com.dravem.tolvix', 'options.json');
    let mode = 'system';
    try {
      mode = JSON.parse(readFileSync(file, 'utf8')).proxy.mode;
    } catch {
      // never saved: the defaults stand
    }
    assert.equal(mode, 'system', 'nothing was stored');
  });

  test('a diagnosis probes the servers the run talks to, then the return port', async (t) => {
    const closed = await freePort();
    const taken = await holdPort();
    t.after(() => taken.close());
    // The page names the product's own servers; the host runs against the peers on loopback (--service-url,
    // --issuer-url, --update-url), which are the ones probed. Only the return port is the test's. The update
    // manifest is probed only in a build with updates (a key), since a build without them never calls it.
    const prepare = (context) =>
      context.route(/\/ipc\/doc_call$/, async (route) => {
        const body = JSON.parse(route.request().postData() || '{}');
        if (body.cmd !== 'network_diagnose') return route.continue();
        body.args = { ...body.args, callbackPort: taken.address().port };
        await route.continue({ postData: JSON.stringify(body) });
      });
    const hostArgs = ['--update-url', `https://127.0.0.1:${closed}/latest.json`, '--update-pubkey', 'a key'];
    for (const colorScheme of ['light', 'dark']) {
      const { app, page } = await openApp(t, { prepare, colorScheme, hostArgs });
      const dialog = await openOptions(page);
      await screenshot(page, `settings-general-${colorScheme}`);
      await dialog.getByRole('tab', { name: 'Connexion' }).click();
      await dialog.getByLabel('Connexion directe, sans proxy').check();
      await dialog.getByRole('button', { name: 'Lancer le diagnostic' }).click();
      const rows = dialog.locator('.diagnosis-row');
      await waitFor(async () => (await rows.count()) === 4, { what: 'the four rows' });
      const texts = await rows.allInnerTexts();
      const rowsAt = texts.slice(0, 3).map((text) => text.split('\n'));
      const base = (url) => url.replace(/\/+$/, '');
      assert.deepEqual(
        rowsAt.map(([, url, message]) => [url, message]),
        [
          [`${base(suite.fakes.issuer)}/.well-known/jwks.json`, 'Joignable.'],
          [`${base(suite.fakes.service)}/doc/`, 'Joignable (réponse HTTP 401, normale sans être connecté).'],
          [`https://127.0.0.1:${closed}/latest.json`, 'Connexion impossible : pare-feu, proxy ou accès à internet en cause.'],
        ],
      );
      assert.match(rowsAt[0][0], /^Compte Dravem \(connexion\) · \d+ ms$/);
      assert.match(rowsAt[1][0], /^API Tolvix · \d+ ms$/);
      assert.equal(rowsAt[2][0], 'Mises à jour');
      // The system's own text comes in the desktop's language, as the host keeps the user's LC_MESSAGES.
      assert.match(
        texts[3],
        /^Retour de la connexion \(port local\)\n127\.0\.0\.1:\d+\nDéjà pris par un autre programme \((Address already in use|Adresse déjà utilisée)\)/,
      );
      await dialog.getByText('En entreprise, transmettez le rapport à votre service informatique', { exact: false }).waitFor();
      await screenshot(page, `settings-diagnosis-${colorScheme}`);
      await page.setViewportSize({ width: 960, height: 600 });
      await screenshot(page, `settings-diagnosis-960-${colorScheme}`);
      await app.stop();
    }
  });

  test('the sign-in screen offers the network dialog before any sign-in', async (t) => {
    const work = mkdtempSync(join(suite.work, 'signed-out-'));
    // No keyring: no stored session, so the sign-in screen shows.
    const app = await startApp({ fakes: suite.fakes, browser: suite.browser, dataHome: join(work, 'd'), stateHome: join(work, 's'), t });
    const { page } = app;
    await page.getByRole('button', { name: 'Réseau et diagnostic' }).click();
    const dialog = page.getByRole('dialog', { name: 'Réseau et diagnostic' });
    await dialog.getByLabel('Proxy manuel').check();
    await dialog.getByLabel('Serveur', { exact: true }).fill('proxy.lan');
    await screenshot(page, 'network-dialog-light');
    await page.setViewportSize({ width: 960, height: 600 });
    await screenshot(page, 'network-dialog-960-light');
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(optionsFile(join(work, 'd')).proxy.host, 'proxy.lan');
  });
});
