// The page's layout and keyboard paths in the real page at the window sizes it is made for, light and dark: nothing
// cut or wider than its box, one screen's styles leaving the others alone, warnings drawn as warnings, menus that
// show their active item and open where they fit, modals that hold the focus and close on Escape, and the
// shortcuts wherever the focus is left in the main window.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pageCall, ribbon, signedInSuite, waitFor } from './account.mjs';

const SIZES = [
  [1280, 800],
  [960, 600],
];
const SCHEMES = ['light', 'dark'];

describe('layout and keyboard of the page', () => {
  const suite = signedInSuite('tolvix-layout-', { fakeArgs: ['--demo'] });

  const campaign = () =>
    suite.campaign(async (call) => {
      const info = await call('doc_info');
      const name = info.columns.find((c) => c.label === 'Nom');
      for (const [phone, who] of [
        ['0611111111', 'Martin'],
        ['0622222222', 'Bernard'],
        ['0633333333', 'Petit'],
      ]) {
        const { ids } = await call('row_add');
        await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
        await call('row_update', { id: ids[0], field: { kind: 'column', id: name.id }, value: who });
      }
      await call('message_set', { message: { text: 'Bonjour {{Nom}}, votre commande est prête.', strategy: 'notification', allowReply: true } });
    });

  async function opened(t) {
    const app = await suite.startApp(t, { files: [await campaign()] });
    await ribbon(app.page).waitFor();
    await app.page.locator('.recipients-page .g-body .g-line[data-id]').first().waitFor();
    return app;
  }

  // Runs `check(width, height, scheme)` at each size and scheme, after the page has drawn it.
  async function everyLook(page, check, sizes = SIZES) {
    for (const [width, height] of sizes) {
      for (const colorScheme of SCHEMES) {
        await page.setViewportSize({ width, height });
        await page.emulateMedia({ colorScheme });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await check(`${width}x${height} ${colorScheme}`);
      }
    }
  }

  const box = (locator) => locator.evaluate((e) => e.getBoundingClientRect().toJSON());
  const step = (page, label) => page.locator('.step-item', { hasText: new RegExp(`^${label}`) }).click();
  const line = (page, n) => page.locator(`.g-body .g-line[data-id][aria-rowindex="${n}"]`);

  test("the grid's highlight cells and the highlight menu's swatches keep the 12 px swatch", async (t) => {
    const { page } = await opened(t);
    const sizes = async (locator) => locator.evaluateAll((els) => els.map((e) => `${getComputedStyle(e).width} × ${getComputedStyle(e).height}`));
    assert.deepEqual([...new Set(await sizes(page.locator('.g-body .swatch')))], ['12px × 12px']);
    await line(page, 1).click();
    await page.locator('.rc-toolbar .tb-button', { hasText: 'Surligner' }).click();
    await page.locator('.popup-menu .swatch').first().waitFor();
    assert.deepEqual([...new Set(await sizes(page.locator('.popup-menu .swatch')))], ['12px × 12px']);
  });

  test('the per-recipient preview fits its dialog at both sizes and in both themes', async (t) => {
    const { page } = await opened(t);
    await step(page, 'Message');
    await page.getByRole('button', { name: /Aperçu par destinataire/ }).first().click();
    const dialog = page.locator('.sms-preview-dialog');
    await dialog.locator('[data-testid="preview-text"]').waitFor();
    await everyLook(page, async (look) => {
      const body = dialog.locator('.tool-body');
      const phone = await box(dialog.locator('.phone-mock'));
      const inner = await body.evaluate((e) => ({ right: e.getBoundingClientRect().right, scroll: e.scrollWidth - e.clientWidth }));
      assert.ok(phone.right <= inner.right, `${look}: the phone ends at ${phone.right}, its dialog at ${inner.right}`);
      assert.equal(inner.scroll, 0, `${look}: the dialog scrolls sideways`);
    });
  });

  test('the toolbars at 1280 px: the recipients count whole beside a labelled "Rechercher", the message toolbar on one line', async (t) => {
    const { page } = await opened(t);
    await page.setViewportSize({ width: 1280, height: 800 });
    await line(page, 1).click();
    const count = page.locator('.rc-selected');
    await count.waitFor();
    assert.equal(await count.innerText(), '1 sélectionné');
    const cut = await count.evaluate((e) => e.scrollWidth - e.clientWidth);
    assert.equal(cut, 0, 'the selection count is cut');
    assert.equal((await page.locator('.rc-toolbar').getByRole('button', { name: 'Rechercher' }).innerText()).trim(), 'Rechercher');
    const lines = await page.locator('.rc-toolbar').evaluate((bar) =>
      [...bar.children].map((e) => {
        const r = e.getBoundingClientRect();
        return Math.round(r.top + r.height / 2);
      }),
    );
    assert.equal(new Set(lines).size, 1, `the recipients toolbar wraps: ${lines}`);

    await step(page, 'Message');
    const buttons = page.locator('.msg-toolbar button');
    await buttons.first().waitFor();
    const rows = await buttons.evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
    assert.equal(new Set(rows).size, 1, `the message toolbar wraps: ${rows}`);
  });

  test("with the check list's banner above it the recipients grid shares the work area, which never scrolls as a whole", async (t) => {
    const path = await suite.campaign(async (call) => {
      const { ids } = await call('row_add');
      await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: '12' });
    });
    const app = await suite.startApp(t, { files: [path] });
    const { page } = app;
    await ribbon(page).waitFor();
    await page.locator('.cl-banner').waitFor();
    await page.locator('.recipients-page .g-body .g-line[data-id]').first().waitFor();
    await everyLook(page, async (look) => {
      const { scroll, client, grid, bottom } = await page.locator('.content').evaluate((c) => ({
        scroll: c.scrollHeight,
        client: c.clientHeight,
        grid: c.querySelector('.recipients-page').getBoundingClientRect().bottom,
        bottom: c.getBoundingClientRect().bottom,
      }));
      assert.ok(scroll <= client, `${look}: the work area scrolls (${scroll} px in ${client})`);
      assert.ok(grid <= bottom + 0.5, `${look}: the grid ends at ${grid}, below the work area's ${bottom}`);
    });
  });

  test("the home screen's calendar icons keep their 20 px however their titles wrap", async (t) => {
    const app = await suite.startApp(t);
    const { page } = app;
    const items = page.locator('.home .scheduled-item');
    await items.first().waitFor();
    await everyLook(page, async (look) => {
      // A narrow item, so that its title wraps whatever the window.
      await items.first().evaluate((e) => (e.style.width = '150px'));
      const icons = await page.locator('.home .scheduled-item > svg').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
      assert.deepEqual([...new Set(icons)], [20], `${look}: icons ${icons}`);
    });
  });

  test('at 960 px a submenu near the right edge opens on the side of its parent where it fits', async (t) => {
    const { page } = await opened(t);
    await page.setViewportSize({ width: 960, height: 600 });
    const target = await box(line(page, 1));
    await line(page, 1).click({ button: 'right', position: { x: target.width - 20, y: 5 } });
    const menus = page.locator('.popup-menu');
    await menus.first().waitFor();
    await menus.first().getByRole('menuitem', { name: /^Surligner/ }).hover();
    await waitFor(async () => (await menus.count()) === 2, { what: 'the submenu' });
    const [parent, sub] = [await box(menus.nth(0)), await box(menus.nth(1))];
    assert.ok(sub.right <= 960, `the submenu ends at ${sub.right}`);
    assert.ok(sub.left >= parent.right - 1 || sub.right <= parent.left + 1, `the submenu (${sub.left}–${sub.right}) covers its parent (${parent.left}–${parent.right})`);
  });

  test('a warning is drawn in its own colours, apart from an error, in both themes', async (t) => {
    const { page } = await opened(t);
    await page.evaluate(() => {
      for (const kind of ['alert', 'alert warn']) {
        const p = document.createElement('p');
        p.className = kind;
        p.dataset.probe = kind;
        p.textContent = 'Hors des heures autorisées';
        document.querySelector('.recipients-page').prepend(p);
      }
    });
    await everyLook(
      page,
      async (look) => {
        const look_ = (kind) =>
          page.locator(`[data-probe="${kind}"]`).evaluate((e) => {
            const s = getComputedStyle(e);
            return { border: s.borderTopColor, background: s.backgroundColor, color: s.color };
          });
        const [error, warning] = [await look_('alert'), await look_('alert warn')];
        const warn = await page.evaluate(() => {
          const probe = document.createElement('span');
          probe.style.color = 'var(--warn)';
          document.body.append(probe);
          const colour = getComputedStyle(probe).color;
          probe.remove();
          return colour;
        });
        assert.equal(warning.border, warn, `${look}: the warning's border`);
        assert.notEqual(warning.background, error.background, `${look}: the warning's background`);
        assert.notEqual(warning.color, error.color, `${look}: the warning's text`);
      },
      [[1280, 800]],
    );
  });

  test('the active item of a pop-up menu is drawn, in both themes', async (t) => {
    const { page } = await opened(t);
    await everyLook(
      page,
      async (look) => {
        await page.locator('.rc-toolbar .tb-button', { hasText: 'Outils' }).click();
        const items = page.locator('.popup-menu [role="menuitem"]');
        await items.first().waitFor();
        // The pointer away from the menu, so that only the focus can draw an item.
        await page.mouse.move(5, 795);
        await page.keyboard.press('ArrowDown');
        const looks = await items.evaluateAll((els) =>
          els.map((e) => {
            const s = getComputedStyle(e);
            return { focused: e === document.activeElement, background: s.backgroundColor, outline: `${s.outlineStyle} ${s.outlineColor}` };
          }),
        );
        const active = looks.find((l) => l.focused);
        const others = looks.filter((l) => !l.focused);
        assert.ok(active, `${look}: no item has the focus`);
        // Highlighted, whatever focus ring the engine draws of its own.
        assert.ok(
          others.every((o) => o.background !== active.background),
          `${look}: the active item has the others' background: ${JSON.stringify(looks)}`,
        );
        await page.keyboard.press('Escape');
        await items.first().waitFor({ state: 'detached' });
      },
      [[1280, 800]],
    );
  });

  test('the columns and options dialogs take the focus, keep it inside, close on Escape and give it back', async (t) => {
    const { page } = await opened(t);
    const focusInside = (dialog) => dialog.evaluate((d) => d.contains(document.activeElement));
    const cases = [
      {
        name: 'Colonnes de la liste',
        open: () => page.locator('.rc-toolbar').getByRole('button', { name: 'Colonnes' }).click(),
        opener: () => page.locator('.rc-toolbar').getByRole('button', { name: 'Colonnes' }),
      },
      {
        name: 'Tolvix : options',
        open: async () => {
          await page.getByRole('tab', { name: 'Paramètres' }).click();
          await page.getByRole('button', { name: 'Options' }).click();
        },
        opener: () => page.getByRole('button', { name: 'Options' }),
      },
    ];
    for (const { name, open, opener } of cases) {
      await open();
      const dialog = page.getByRole('dialog', { name });
      await dialog.waitFor();
      await waitFor(() => focusInside(dialog), { what: `the focus in "${name}"` });
      for (let i = 0; i < 25; ++i) {
        await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab');
        assert.ok(await focusInside(dialog), `Tab ${i + 1} left "${name}"`);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.ok(await opener().evaluate((b) => b === document.activeElement), `the focus is not back on the button of "${name}"`);
    }

    // After a column is deleted, its button gone from under the focus, Escape still closes.
    await cases[0].open();
    const columns = page.getByRole('dialog', { name: 'Colonnes de la liste' });
    await columns.getByRole('option', { name: /^Prénom/ }).click();
    await columns.getByRole('button', { name: 'Supprimer' }).click();
    const question = page.getByRole('alertdialog', { name: 'Supprimer la colonne' });
    await question.getByRole('button', { name: 'Supprimer' }).click();
    await question.waitFor({ state: 'detached' });
    await waitFor(async () => (await columns.getByRole('option', { name: /^Prénom/ }).count()) === 0, { what: 'the column deleted' });
    await page.keyboard.press('Escape');
    await columns.waitFor({ state: 'detached' });
  });

  test('Ctrl+Z undoes wherever the focus was left in the main window', async (t) => {
    const { page } = await opened(t);
    const call = pageCall(page);
    const total = async () => (await call('doc_info')).counts.total;
    const before = await total();
    const places = [
      ['the status bar', () => page.locator('.statusbar').click({ position: { x: 5, y: 5 } })],
      ['the grid', () => line(page, 1).click()],
    ];
    for (const [where, click] of places) {
      await line(page, 1).click();
      await page.keyboard.press('F2');
      await waitFor(async () => (await total()) === before + 1, { what: 'the row added' });
      await click();
      await page.keyboard.press('Control+z');
      await waitFor(async () => (await total()) === before, { what: `the undo after a click on ${where}` });
    }
  });
});
