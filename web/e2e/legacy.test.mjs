// A campaign of the previous version opened through the open dialog: the question, the conversion, the save
// under the proposed name, and the report, in both colour schemes and two window sizes; the report closed from the
// keyboard gives the focus back to the button that opened the archive.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import process from 'node:process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './harness.mjs';
import { closeWindow, ribbon, screenshot, signInOnce, startApp, startFakes, startKeyring, waitFor, windowDestroyed } from './account.mjs';

describe('legacy conversion in the page', () => {
  let fakes, keyring, browser, work, files;
  const folders = () => ({ dataHome: join(work, 'data'), stateHome: join(work, 'state') });

  before(async () => {
    fakes = await startFakes();
    keyring = await startKeyring();
    work = mkdtempSync(join(tmpdir(), 'tolvix-legacy-'));
    files = join(work, 'files');
    mkdirSync(files);
    browser = await launchBrowser();
    await signInOnce({ fakes, keyring, browser, ...folders() });
  });
  after(async () => {
    await browser?.close();
    await fakes?.stop();
    keyring?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('opening an old archive converts it, saves it and shows the report', async (t) => {
    const maker = process.env.TOLVIX_LEGACY_FIXTURE;
    if (!maker) return t.skip('TOLVIX_LEGACY_FIXTURE is not set: run through ctest');
    const cases = [
      { colorScheme: 'light', width: 1280, height: 800 },
      { colorScheme: 'dark', width: 1280, height: 800 },
      { colorScheme: 'light', width: 960, height: 600 },
      { colorScheme: 'dark', width: 960, height: 600 },
    ];
    for (const [i, { colorScheme, width, height }] of cases.entries()) {
      const archive = join(files, `Soldes${i}.sms`);
      execFileSync(maker, [archive]);
      const saved = join(files, `Soldes${i}.tolvix`);
      const app = await startApp({ fakes, keyring, browser, t, ...folders(), colorScheme });
      try {
        await app.page.setViewportSize({ width, height });
        await ribbon(app.page).waitFor();
        await app.control('dialog-answers', { answers: [archive, saved] });
        await app.page.keyboard.press('Control+o');
        const question = app.page.getByRole('alertdialog', { name: "Campagne de l'ancienne version" });
        await question.waitFor();
        assert.match(await question.innerText(), new RegExp(`«\u00a0Soldes${i}\\.tolvix\u00a0» proposé`));
        await question.getByRole('button', { name: 'Convertir' }).click();
        const report = app.page.getByRole('dialog', { name: `Bilan de la conversion de Soldes${i}.sms` });
        await report.waitFor();
        const text = await report.innerText();
        assert.match(text, new RegExp(`Enregistrée dans «\u00a0Soldes${i}\\.tolvix\u00a0»`));
        assert.match(text, /3\s*destinataires/);
        assert.match(text, /Doublons\s*1/);
        assert.match(text, /Phone\s*devient\s*Phone \(ancienne colonne\)/);
        assert.match(text, /\[\*Code\*\]/);
        // Its function to redo is not used by the message, so it blocks nothing and is not listed.
        assert.doesNotMatch(text, /Fonctions dont la condition est à refaire/);
        assert.match(text, /Ville : Lille/);
        assert.ok(existsSync(saved));
        const dialogs = await app.control('dialogs');
        assert.ok(dialogs[0].filters[0].extensions.includes('sms'), 'the open dialog offers the old campaigns');
        assert.ok(dialogs[0].filters[0].extensions.includes('save'));
        await screenshot(app.page, `legacy-report-${width}x${height}-${colorScheme}`);
        await report.getByRole('button', { name: 'OK' }).click();
        await waitFor(async () => (await report.count()) === 0, { what: 'the report closed' });
        assert.match(await app.page.locator('.statusbar').innerText(), /Destinataires : 3/);
        // Closed as the user closes it, so that the next start finds no work copy to offer back.
        await closeWindow(app);
        await windowDestroyed(app);
      } finally {
        await app.stop();
      }
    }
  });

  // From the "Fichier" view its "Ouvrir…" goes with the view as the converted campaign shows: the view's button takes it.
  test('Escape on the report gives the focus back to the button that opened the archive, or to "Fichier"', async (t) => {
    const maker = process.env.TOLVIX_LEGACY_FIXTURE;
    if (!maker) return t.skip('TOLVIX_LEGACY_FIXTURE is not set: run through ctest');
    const ribbonOpen = (page) => ribbon(page).getByRole('button', { name: 'Ouvrir', exact: true });
    const file = (page) => page.getByRole('button', { name: 'Fichier', exact: true });
    const cases = [
      ['ribbon', async (page) => ribbonOpen(page).focus(), ribbonOpen],
      [
        'backstage',
        async (page) => {
          await file(page).focus();
          await page.keyboard.press('Enter');
          await page.locator('.backstage').getByRole('button', { name: /^Ouvrir…/ }).focus();
        },
        file,
      ],
    ];
    for (const [name, reach, opener] of cases) {
      const archive = join(files, `Clavier-${name}.sms`);
      execFileSync(maker, [archive]);
      const app = await startApp({ fakes, keyring, browser, t, ...folders() });
      const { page } = app;
      try {
        await ribbon(page).waitFor();
        await app.control('dialog-answers', { answers: [archive, join(files, `Clavier-${name}.tolvix`)] });
        await reach(page);
        await page.keyboard.press('Enter');
        const question = page.getByRole('alertdialog', { name: "Campagne de l'ancienne version" });
        await question.waitFor();
        await question.getByRole('button', { name: 'Convertir' }).focus();
        await page.keyboard.press('Enter');
        const report = page.getByRole('dialog', { name: `Bilan de la conversion de Clavier-${name}.sms` });
        await report.waitFor();
        await page.keyboard.press('Escape');
        await report.waitFor({ state: 'detached' });
        await waitFor(() => opener(page).evaluate((e) => e === document.activeElement), { what: `the focus back on the opener (${name})` });
        for (const [width, height, colorScheme] of [[1280, 800, 'light'], [960, 600, 'dark']]) {
          await page.setViewportSize({ width, height });
          await page.emulateMedia({ colorScheme });
          await screenshot(page, `legacy-focus-back-${name}-${width}x${height}-${colorScheme}`);
        }
        await closeWindow(app);
        await windowDestroyed(app);
      } finally {
        await app.stop();
      }
    }
  });
});
