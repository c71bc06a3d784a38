// The page from the keyboard and in English, as its users meet it: the focus handed to the next step's control after
// a new campaign, an import, a test and a real send, inside the import wizard and after a network diagnosis, and given
// back to the opener of the help dialogs, of the "Outils" menu's and of the "Fichier" view; the import's file tiles
// leave no tooltip over the next step; the account's scheduled sendings and the results table never scroll sideways
// in English; the export's save dialog opens beside the campaign's file.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { freePort, pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';
import { dialog, toast } from './send-flow.mjs';

const SIZES = [
  [1280, 800],
  [960, 600],
];

// The account's profile in English, as the service answers it to an English-speaking customer.
async function englishProfile(context) {
  await context.route(/\/ipc\/auth_(restore|login)$/, async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, body: (await response.text()).replace('"fr-FR"', '"en-US"') });
  });
}

// What has the focus, by its text: the body's own is left out, so that a lost focus reads as "(body)".
const focused = (page) =>
  page.evaluate(() => (document.activeElement === document.body ? '(body)' : (document.activeElement?.textContent?.trim() ?? '(none)')));

// Waits until the focus is on the control whose text matches `expected`; a timeout names where it is instead.
async function focusOn(page, expected) {
  let last = '';
  try {
    await waitFor(async () => expected.test((last = await focused(page))), { timeout: 30_000, what: `the focus on ${expected}` });
  } catch (e) {
    throw new Error(`${e.message}: it is on ${JSON.stringify(last)}`);
  }
}

// Waits until `locator` has the focus; a timeout names where it is instead.
async function focusIn(page, locator, name) {
  let last = '';
  try {
    await waitFor(async () => {
      last = await focused(page);
      return locator.evaluate((e) => e === document.activeElement);
    }, { what: `the focus on ${name}` });
  } catch (e) {
    throw new Error(`${e.message}: it is on ${JSON.stringify(last)}`);
  }
}

// The page as it stands at both sizes, light and dark, ending at the usual size in light.
async function shots(page, name) {
  for (const [width, height] of SIZES)
    for (const scheme of ['light', 'dark']) {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      await screenshot(page, `${name}-${width}x${height}-${scheme}`);
    }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: 'light' });
}

// Every box inside `selector` that scrolls sideways, with how far.
const sideways = (page, selector) =>
  page.evaluate((sel) => {
    const out = [];
    for (const root of document.querySelectorAll(sel))
      for (const e of [root, ...root.querySelectorAll('*')]) {
        const { overflowX } = getComputedStyle(e);
        const over = e.scrollWidth - e.clientWidth;
        if (over > 0 && (overflowX === 'auto' || overflowX === 'scroll')) out.push(`${e.className || e.tagName} +${over} px`);
      }
    return out;
  }, selector);

// Presses a control as a keyboard user does: the focus on it, then Enter.
async function press(locator) {
  await locator.focus();
  await locator.press('Enter');
}

describe('the next steps from the keyboard and the page in English', () => {
  const suite = signedInSuite('tolvix-next-steps-', { fakeArgs: ['--demo'] });

  const campaign = () =>
    suite.campaign(async (call) => {
      const info = await call('doc_info');
      const name = info.columns.find((c) => c.label === 'Nom');
      for (const [phone, who] of [
        ['0611111111', 'Martin'],
        ['0622222222', 'Bernard'],
        ['+32470123456', 'Janssens'],
      ]) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
        await call('row_update', { id: ids[0], field: { kind: 'column', id: name.id }, value: who });
      }
      await call('message_set', { message: { text: 'Bonjour {{Nom}}, votre commande est prête.', strategy: 'notification', allowReply: true } });
    });

  test('after a new campaign, an import, a test and a send the focus is on the next step, never on the page body', async (t) => {
    const app = await suite.startApp(t);
    const { page } = app;
    await ribbon(page).waitFor();

    await press(page.getByRole('button', { name: /^Nouvelle campagne/ }));
    await focusOn(page, /^Importer des destinataires$/);

    const csv = join(suite.work, 'clients.csv');
    writeFileSync(csv, 'Téléphone;Nom\r\n0633333333;Petit\r\n0644444444;Durand\r\n');
    await page.keyboard.press('Enter');
    const wizard = page.getByRole('dialog', { name: /^Importer des destinataires/ });
    const tile = wizard.getByRole('button', { name: 'Fichier CSV', exact: true });
    // The pointer rests on the tile while its file dialog opens: a tooltip of it would stay over the mapping table.
    await tile.hover();
    assert.equal(await tile.getAttribute('title'), null, 'the tile has a tooltip');
    await app.control('dialog-answers', { answers: [csv] });
    await press(tile);
    await wizard.getByRole('heading', { name: 'Importer des destinataires : Fichier CSV' }).waitFor();
    await press(wizard.getByRole('button', { name: 'Importer', exact: true }));
    await wizard.waitFor({ state: 'detached' });
    await focusOn(page, /^Message/);

    await pageCall(page)('message_set', { message: { text: 'Votre commande est prête.', strategy: 'notification' } });
    await press(page.locator('.step-item', { hasText: /^Filtres & envoi/ }));
    await page.locator('.send-page:not(.send-loading)').waitFor();
    const entry = page.locator('[data-show="testNumbers"]').getByPlaceholder('06 12 34 56 78');
    await entry.fill('0600000012');
    await entry.press('Enter');
    await waitFor(async () => (await entry.inputValue()) === '', { what: 'the test number added' });
    await press(page.locator('[data-show="testNumbers"]').getByRole('button', { name: 'Envoyer le test' }));
    const testQuestion = dialog(page, 'Envoyer le test ?');
    await testQuestion.waitFor();
    await press(testQuestion.getByRole('button', { name: 'Envoyer le test' }));
    await toast(page, /^Test envoyé/).waitFor();
    // Chromium keeps the focus on the test's button, which its dialog gives it back; a browser that drops the focus
    // of a button while it is disabled gets the real send's.
    await focusOn(page, /^(Envoyer le test|Envoyer à 2 destinataires)/);

    await press(page.getByRole('button', { name: /^Envoyer à 2 destinataires/ }));
    const checks = dialog(page, 'Vérifications avant envoi');
    const confirm = dialog(page, 'Envoyer la campagne ?');
    await checks.or(confirm).first().waitFor();
    if (await checks.count()) await press(checks.getByRole('button', { name: 'Continuer quand même' }));
    await confirm.waitFor();
    await press(confirm.getByRole('button', { name: 'Envoyer', exact: true }));
    await toast(page, /SMS envoyés/).waitFor();
    await focusOn(page, /^Résultats et réponses/);
    await page.keyboard.press('Enter');
    await page.locator('.rs-groups tbody tr').first().waitFor();
  });

  test('inside the import wizard and after a network diagnosis the focus is on the new step, never on the page body', async (t) => {
    // The update server's probe fails at once on a closed port instead of waiting on the outside world.
    const app = await suite.startApp(t, { files: [await campaign()], hostArgs: ['--update-url', `https://127.0.0.1:${await freePort()}/latest.json`] });
    const { page } = app;
    await page.locator('.recipients-page .g-body .g-line[data-id]').first().waitFor();

    await press(page.locator('[data-show="import"]'));
    const wizard = page.getByRole('dialog', { name: /^Importer des destinataires/ });
    const csv = join(suite.work, 'focus.csv');
    writeFileSync(csv, 'Téléphone;Nom\r\n0633333333;Petit\r\n');
    await app.control('dialog-answers', { answers: [csv] });
    await press(wizard.getByRole('button', { name: 'Fichier CSV', exact: true }));
    await focusIn(page, wizard.getByLabel('Séparateur'), 'the separator');
    // Tab goes on from there, not from the top of the dialog.
    await page.keyboard.press('Tab');
    const encoding = wizard.getByLabel('Encodage');
    await focusIn(page, encoding, 'the encoding');
    // Another encoding read the file again, its control disabled meanwhile, and gives the focus back to it.
    const before = await encoding.inputValue();
    await page.keyboard.press('ArrowDown');
    await waitFor(async () => (await encoding.inputValue()) !== before && (await encoding.isEnabled()), { what: 'the file read again' });
    await focusIn(page, encoding, 'the encoding read again');
    await shots(page, 'focus-import-mapping');

    await press(wizard.getByRole('button', { name: 'Précédent' }));
    await focusIn(page, wizard.getByRole('button', { name: 'Mes listes', exact: true }), 'the first tile');
    // The account's lists: its rows take no focus, so the step's first control is the footer's.
    await page.keyboard.press('Enter');
    await wizard.getByRole('heading', { name: 'Importer des destinataires : Mes listes' }).waitFor();
    await focusIn(page, wizard.getByRole('button', { name: 'Précédent' }), 'the step\'s first button');
    await shots(page, 'focus-import-lists');
    await page.keyboard.press('Escape');
    await wizard.waitFor({ state: 'detached' });

    await page.getByRole('tab', { name: 'Paramètres' }).click();
    await press(ribbon(page).getByRole('button', { name: 'Réseau', exact: true }));
    const options = page.getByRole('dialog', { name: 'Tolvix : options' });
    await options.getByLabel('Connexion directe, sans proxy').check();
    await press(options.getByRole('button', { name: 'Lancer le diagnostic' }));
    // A host without an update key never calls the update host, whose row is left out.
    await waitFor(async () => (await options.locator('.diagnosis-row').count()) === 3, { what: 'the three rows' });
    await focusIn(page, options.getByRole('button', { name: 'Copier le rapport' }), 'the report\'s copy');
    await shots(page, 'focus-diagnosis');
  });

  test('Escape gives the focus back to the opener of the help dialogs, of the "Outils" menu\'s and of the "Fichier" view', async (t) => {
    const app = await suite.startApp(t, { files: [await campaign()] });
    const { page } = app;
    await page.locator('.recipients-page .g-body .g-line[data-id]').first().waitFor();

    const tools = page.locator('.rc-toolbar').getByRole('button', { name: 'Outils' });
    for (const [steps, name] of [
      [0, 'Mise à jour groupée'],
      [1, 'Rechercher / remplacer'],
      [2, 'Exporter les destinataires'],
    ]) {
      await press(tools);
      await page.locator('.popup-menu').waitFor();
      for (let i = 0; i < steps; ++i) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await focusIn(page, tools, `"Outils" after "${name}"`);
    }

    await page.getByRole('tab', { name: 'Assistance' }).click();
    for (const [button, name] of [
      ['Support', "Besoin d'aide ?"],
      ['À propos', 'À propos de Tolvix'],
    ]) {
      const opener = ribbon(page).getByRole('button', { name: button, exact: true });
      await press(opener);
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await focusIn(page, opener, `"${button}"`);
      await shots(page, `focus-back-${button === 'Support' ? 'support' : 'about'}`);
    }

    // The "Fichier" view gives the focus back to its button as a menu does, unless its command hands it to a next step.
    const file = page.getByRole('button', { name: 'Fichier', exact: true });
    const backstage = page.locator('.backstage');
    await press(file);
    await backstage.waitFor();
    await page.keyboard.press('Escape');
    await backstage.waitFor({ state: 'detached' });
    await focusIn(page, file, '"Fichier"');
    await press(file);
    await press(backstage.getByRole('button', { name: /^Nouveau/ }));
    await focusOn(page, /^Importer des destinataires$/);
  });

  test('in English the scheduled sendings and the results table fit their boxes at both sizes, light and dark', async (t) => {
    const app = await suite.startApp(t, { files: [await campaign()], prepare: englishProfile });
    const { page } = app;
    await ribbon(page).waitFor();
    await page.locator('.recipients-page .g-body .g-line[data-id]').first().waitFor();

    async function fits(name, selector) {
      for (const [width, height] of SIZES) {
        for (const scheme of ['light', 'dark']) {
          await page.setViewportSize({ width, height });
          await page.emulateMedia({ colorScheme: scheme });
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          assert.deepEqual(await sideways(page, selector), [], `${name} at ${width}x${height} ${scheme}`);
          await screenshot(page, `en-${name}-${width}x${height}-${scheme}`);
        }
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.emulateMedia({ colorScheme: 'light' });
    }

    await page.getByRole('tab', { name: 'Account' }).click();
    await ribbon(page).getByRole('button', { name: 'Schedules', exact: true }).click();
    const scheduled = page.getByRole('dialog', { name: 'Scheduled sendings' });
    await scheduled.locator('tbody tr').first().waitFor();
    await fits('scheduled', '.modal-backdrop');
    await page.keyboard.press('Escape');
    await scheduled.waitFor({ state: 'detached' });

    const sent = await pageCall(page)('send_campaign', { mode: 'real', scheduledAt: null, account: null });
    assert.ok(sent.result.ok > 0, JSON.stringify(sent));
    await page.locator('.step-item', { hasText: /^Results/ }).click();
    await page.locator('.rs-groups tbody tr').first().waitFor();
    await page.locator('.rs-details tbody tr').first().waitFor();
    await waitFor(async () => (await page.locator('.toast').count()) === 0, { what: 'the toasts gone' });
    await fits('results', '.content');
  });

  test("the export's save dialog opens beside the campaign's file", async (t) => {
    const path = await campaign();
    const app = await suite.startApp(t, { files: [path] });
    const { page } = app;
    await page.locator('.recipients-page .g-body .g-line[data-id]').first().waitFor();
    await page.locator('.rc-toolbar').getByRole('button', { name: 'Exporter…' }).click();
    const exporting = page.getByRole('dialog', { name: 'Exporter les destinataires' });
    await exporting.getByRole('button', { name: 'Exporter…' }).click();
    await waitFor(async () => (await app.control('dialogs')).length === 1, { what: 'the save dialog asked' });
    const [asked] = await app.control('dialogs');
    assert.equal(asked.save, true);
    assert.equal(asked.defaultPath, path.replace(/\.tolvix$/, '.csv'));
  });
});
