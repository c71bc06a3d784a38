// The page's details as a user meets them in the real page: counts written alike, long row numbers, the menus from
// the keyboard, the cell editor's selection, native controls in the dark theme, the recipients toolbar on one
// line, and nothing on screen that names an operation the back end does not have yet.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { authorizeInBrowser, ribbon, screenshot, startApp, startFakes, waitFor } from './account.mjs';
import { millionCampaign } from './million.mjs';

const rows = 120_000;

describe('the page details', () => {
  let fakes, work, path;
  let made = 0;

  async function open({ files = [], colorScheme = 'light' } = {}) {
    const app = await startApp({ fakes, dataHome: join(work, `d${++made}`), stateHome: join(work, `s${made}`), files, colorScheme });
    await app.page.getByRole('button', { name: 'Se connecter avec mon compte Dravem' }).click();
    await authorizeInBrowser(app, fakes);
    await ribbon(app.page).waitFor({ timeout: 15_000 });
    return app;
  }

  // Both sizes the page is looked at, ending at the usual one.
  async function shots(page, name) {
    await page.setViewportSize({ width: 960, height: 600 });
    await screenshot(page, `${name}-960`);
    await page.setViewportSize({ width: 1280, height: 800 });
    await screenshot(page, `${name}-1280`);
  }

  const focusedText = (page) =>
    page.evaluate(() => (document.activeElement?.querySelector('.popup-label') ?? document.activeElement)?.textContent ?? '');
  const menus = (page) => page.locator('.popup-menu');

  before(async () => {
    fakes = await startFakes(['--account']);
    work = mkdtempSync(join(tmpdir(), 'tolvix-page-fixes-'));
    path = await millionCampaign(work, rows);
  });
  after(async () => {
    await fakes?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('the recipients screen in French at 1280 px: one toolbar line, whole row numbers, menus and the editor from the keyboard', async () => {
    const app = await open({ files: [path] });
    const { page } = app;
    try {
      await page.locator('.g-body .g-line[data-id][aria-rowindex="1"]').waitFor({ timeout: 15_000 });

      // One line: every button of the toolbar sits on the first one's row.
      const tops = await page.locator('.rc-toolbar > .tb-button').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
      assert.ok(tops.length >= 10, `${tops.length} toolbar buttons`);
      assert.deepEqual([...new Set(tops)], [tops[0]], 'the toolbar wraps');

      // The last row's number, shown whole.
      await page.locator('.grid-scroll').evaluate((el) => (el.scrollTop = el.scrollHeight));
      const last = page.locator(`.g-body .g-line[aria-rowindex="${rows}"] .g-num`);
      await last.waitFor();
      const number = await last.evaluate((el) => ({ text: el.textContent, whole: el.scrollWidth <= el.clientWidth }));
      assert.deepEqual(number, { text: String(rows), whole: true });

      // A drop-down from the keyboard: the focus goes in, the arrows move it, Escape gives it back to the button.
      const tools = page.getByRole('button', { name: 'Outils' });
      await tools.focus();
      await page.keyboard.press('Enter');
      await menus(page).first().waitFor();
      assert.equal(await focusedText(page), 'Mise à jour groupée…');
      await page.keyboard.press('ArrowDown');
      assert.equal(await focusedText(page), 'Rechercher / remplacer…');
      const exportItem = page.getByRole('menuitem', { name: 'Exporter la liste…' });
      assert.deepEqual([await exportItem.getAttribute('aria-disabled'), await exportItem.getAttribute('title')], [null, null]);
      await page.keyboard.press('Escape');
      assert.equal(await menus(page).count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Outils');

      // A submenu entered with ArrowRight; its entry chosen with Enter filters the list, and the counts read alike.
      await page.getByRole('button', { name: 'Vérifier / nettoyer' }).focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press('End');
      assert.equal(await focusedText(page), 'Afficher uniquement…');
      await page.keyboard.press('ArrowRight');
      assert.equal(await menus(page).count(), 2);
      assert.match(await focusedText(page), /^Valide/);
      await page.keyboard.press('ArrowLeft');
      assert.equal(await menus(page).count(), 1);
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Enter');
      const shown = '120\u202f000';
      await page.locator('.rc-count', { hasText: `${shown} lignes sur ${shown}` }).waitFor();
      await page.locator('.statusbar', { hasText: `Destinataires : ${shown}` }).waitFor();

      // The grid's menu from the keyboard, at the focused row, once for each key; Escape gives the focus back to the grid.
      const grid = page.locator('.grid-scroll');
      for (const key of ['Shift+F10', 'ContextMenu']) {
        await grid.focus();
        await page.keyboard.press('Home');
        await page.locator('.g-body .g-line[data-id][aria-rowindex="1"]').waitFor();
        await page.keyboard.press(key);
        await menus(page).first().waitFor();
        assert.equal(await menus(page).count(), 1, key);
        assert.equal(await focusedText(page), 'Ajouter un destinataire', key);
        const preview = page.getByRole('menuitem', { name: /^Aperçu du message/ });
        assert.equal(await preview.getAttribute('aria-disabled'), null);
        await page.keyboard.press('Escape');
        assert.equal(await menus(page).count(), 0, key);
        assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('grid-scroll')), true, key);
      }

      // Enter opens the editor on the value it selects, so that typing replaces it; Escape keeps the stored value.
      await page.keyboard.press('Enter');
      const editor = page.locator('.cell-editor');
      await editor.waitFor();
      await waitFor(() => editor.evaluate((el) => el.value !== '' && el.selectionStart === 0 && el.selectionEnd === el.value.length), {
        what: 'the value selected',
      });
      await page.keyboard.type('0699');
      assert.equal(await editor.inputValue(), '0699');
      await page.keyboard.press('Escape');
      const firstName = page.locator('.g-body .g-line[aria-rowindex="1"] .g-cell').nth(6);
      await firstName.dblclick();
      await waitFor(() => editor.evaluate((el) => el.value === 'Nom 1' && el.selectionStart === 0 && el.selectionEnd === 5), {
        what: 'the double-clicked value selected',
      });
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: 'Vérifier / nettoyer' }).click();
      await shots(page, 'page-fixes-recipients-light');
      await page.keyboard.press('Escape');
    } finally {
      await app.stop();
    }
  });

  test('the home screen and an empty campaign in the dark theme: no unknown operation, native controls dark', async () => {
    const app = await open({ colorScheme: 'dark' });
    const { page } = app;
    try {
      await page.locator('.home').waitFor({ timeout: 15_000 });
      await page.locator('.home-scheduled .scheduled-item', { hasText: 'Galette des rois' }).waitFor();
      const light = page.locator('.service-light');
      await waitFor(async () => (await light.getAttribute('title')) === 'API Tolvix : Boulangerie Martin', { what: 'the service light on' });
      await shots(page, 'page-fixes-home-dark');
      const text = await page.locator('body').innerText();
      assert.doesNotMatch(text, /Opération inconnue|api_\w+|lists_\w+/);

      await page.getByRole('button', { name: /^Nouvelle campagne/ }).click();
      await page.locator('.recipients-page').waitFor();
      const checklist = page.getByRole('button', { name: 'Checklist', exact: true });
      assert.equal(await checklist.isDisabled(), false);
      assert.equal(await page.getByRole('button', { name: 'Résultats et réponses', exact: true }).isDisabled(), false);
      await page.getByRole('button', { name: 'Rechercher', exact: true }).click();
      const field = page.locator('.search-pane input, .search-pane select').first();
      await field.waitFor();
      const scheme = await field.evaluate((el) => ({ scheme: getComputedStyle(el).colorScheme, background: getComputedStyle(el).backgroundColor }));
      assert.match(scheme.scheme, /dark/);
      assert.notEqual(scheme.background, 'rgb(255, 255, 255)');
      await shots(page, 'page-fixes-recipients-dark');
    } finally {
      await app.stop();
    }
  });
});
