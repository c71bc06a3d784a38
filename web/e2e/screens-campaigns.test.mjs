// The campaign's life in the real page against the real back end: new, recovery after a crash, save,
// open, a second launch, the close question, and the home screen's recent campaigns.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startHost } from './harness.mjs';
import { closeWindow, pageCall, ribbon, screenshot, signInOnce, startApp, startFakes, startKeyring, waitFor, windowDestroyed } from './account.mjs';

describe('campaign life cycle in the page', () => {
  // One browser for the whole file, each start of the application in its own context.
  let fakes, keyring, browser, work, files;
  const folders = () => ({ dataHome: join(work, 'data'), stateHome: join(work, 'state') });

  // Operations of the back end itself, in the same data folders, while no window runs.
  async function withBackEnd(steps) {
    const host = await startHost({ ...folders(), args: ['--memory-credentials'] });
    const call = async (cmd, args = {}) => {
      const r = await host.ipc('doc_call', { cmd, args });
      if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
      return r.value;
    };
    try {
      return await steps(call);
    } finally {
      await call('doc_close').catch(() => {});
      await host.stop();
    }
  }

  async function title(app) {
    return (await app.control('state')).title;
  }

  async function titleBecomes(app, expected) {
    await waitFor(async () => (await title(app)) === expected, { what: `the title "${expected}"` });
  }

  // A campaign whose unsaved row only the work copy holds, taken back after the back end was killed.
  async function recoveredCampaign(t) {
    let app = await startApp({ fakes, keyring, browser, t, ...folders() });
    await ribbon(app.page).waitFor();
    // The start leaves a new campaign behind the home screen; its tile only uncovers it.
    await app.page.getByRole('button', { name: /^Nouvelle campagne/ }).click();
    await app.page.locator('.steps').waitFor();
    const call = (cmd, args = {}) =>
      app.page.evaluate(([c, a]) => window.__TOLVIX_HOST__.invoke('doc_call', { cmd: c, args: a }), [cmd, args]);
    const { ids } = await call('row_add');
    await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: '06 12 34 56 78' });
    await app.kill();

    app = await startApp({ fakes, keyring, browser, t, ...folders() });
    const question = app.page.getByRole('alertdialog', { name: 'Récupérer une campagne ?' });
    await question.waitFor();
    assert.match(await question.innerText(), /«\u00a0Sans titre\.tolvix\u00a0» était ouverte \(1 destinataire,/);
    await question.getByRole('button', { name: 'Récupérer' }).click();
    await titleBecomes(app, '• Sans titre.tolvix – Tolvix');
    return app;
  }

  before(async () => {
    fakes = await startFakes();
    keyring = await startKeyring();
    work = mkdtempSync(join(tmpdir(), 'tolvix-campaigns-'));
    files = join(work, 'files');
    mkdirSync(files);
    browser = await launchBrowser();
    // One sign-in; every later start restores the session from the keyring.
    await signInOnce({ fakes, keyring, browser, ...folders() });
  });
  after(async () => {
    await browser?.close();
    await fakes?.stop();
    keyring?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a new campaign with a row survives a killed back end, is taken back and saved with Ctrl+S', async (t) => {
    const app = await recoveredCampaign(t);
    try {
      assert.match(await app.page.locator('.statusbar').innerText(), /Sans titre\.tolvix \(modifié\)/);
      assert.match(await app.page.locator('.statusbar').innerText(), /Destinataires : 1/);
      const path = join(files, 'relances.tolvix');
      await app.control('dialog-answers', { answers: [path] });
      await app.page.keyboard.press('Control+s');
      await titleBecomes(app, 'relances.tolvix – Tolvix');
      assert.ok(existsSync(path));
      const dialogs = await app.control('dialogs');
      assert.deepEqual(dialogs.at(-1).filters, [{ name: 'Campagne Tolvix', extensions: ['tolvix'] }]);
      assert.equal(dialogs.at(-1).save, true);
      assert.equal(await app.page.getByText('« relances.tolvix » enregistré.').count(), 1);
      // Saved: the next save goes to the same file without a dialog.
      await app.page.keyboard.press('Control+s');
      await app.page.getByText('« relances.tolvix » enregistré.').waitFor();
      assert.equal((await app.control('dialogs')).length, dialogs.length);
      await closeWindow(app);
      await windowDestroyed(app);
    } finally {
      await app.stop();
    }
  });

  test('a campaign made by the back end opens with Ctrl+O, and a second launch opens another', async (t) => {
    const first = join(files, 'clients.tolvix');
    const second = join(files, 'fournisseurs.tolvix');
    await withBackEnd(async (call) => {
      for (const [path, phones] of [
        [first, ['0612345678', '0698765432']],
        [second, ['0611111111']],
      ]) {
        await call('doc_new', { sender: null });
        for (const phone of phones) {
          const { ids } = await call('row_add');
          await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: phone });
        }
        await call('doc_save_as', { path });
      }
    });
    for (const colorScheme of ['light', 'dark']) {
      const app = await startApp({ fakes, keyring, browser, t, ...folders(), colorScheme });
      try {
        await ribbon(app.page).waitFor();
        await app.control('dialog-answers', { answers: [first] });
        await app.page.keyboard.press('Control+o');
        await titleBecomes(app, 'clients.tolvix – Tolvix');
        assert.match(await app.page.locator('.statusbar').innerText(), /Destinataires : 2/);
        await app.page.locator('.steps').waitFor();
        await screenshot(app.page, `main-window-${colorScheme}`);
        if (colorScheme === 'light') {
          await app.control('second-launch', { args: [second], cwd: files });
          await titleBecomes(app, 'fournisseurs.tolvix – Tolvix');
          assert.match(await app.page.locator('.statusbar').innerText(), /Destinataires : 1/);
        }
        await closeWindow(app);
        await windowDestroyed(app);
      } finally {
        await app.stop();
      }
    }
  });

  test('closing a modified campaign asks "Enregistrer les modifications ?": cancel, save, or leave it', async (t) => {
    const question = (app) => app.page.getByRole('alertdialog', { name: 'Enregistrer les modifications ?' });

    let app = await recoveredCampaign(t);
    try {
      await closeWindow(app);
      await question(app).waitFor();
      assert.match(
        await question(app).innerText(),
        /La campagne «\u00a0Sans titre\.tolvix\u00a0» a été modifiée depuis le dernier enregistrement\./,
      );
      await question(app).getByRole('button', { name: 'Annuler' }).click();
      await app.page.waitForTimeout(300);
      assert.equal((await app.control('state')).destroyed, false);
      assert.equal(await title(app), '• Sans titre.tolvix – Tolvix');

      const path = join(files, 'gardee.tolvix');
      await app.control('dialog-answers', { answers: [path] });
      await closeWindow(app);
      await question(app).getByRole('button', { name: 'Enregistrer', exact: true }).click();
      await windowDestroyed(app);
      assert.ok(existsSync(path), 'saved before the window went');
    } finally {
      await app.stop();
    }

    app = await recoveredCampaign(t);
    try {
      const asked = (await app.control('dialogs')).length;
      await closeWindow(app);
      await question(app).getByRole('button', { name: 'Ne pas enregistrer' }).click();
      await windowDestroyed(app);
      assert.equal((await app.control('dialogs')).length, asked, 'no save dialog');
    } finally {
      await app.stop();
    }
    // Left without saving and closed cleanly: nothing to take back at the next start.
    const orphans = await withBackEnd((call) => call('work_orphans'));
    assert.deepEqual(orphans, []);
  });

  // The window loads the page again with this query once the page's process has died; the back end kept the
  // campaign and the session.
  test('a page loaded again after its process died takes the campaign up with its unsaved change', async (t) => {
    const app = await startApp({ fakes, keyring, browser, t, ...folders() });
    try {
      await ribbon(app.page).waitFor();
      await app.page.getByRole('button', { name: /^Nouvelle campagne/ }).click();
      await app.page.locator('.steps').waitFor();
      const call = pageCall(app.page);
      const { ids } = await call('row_add');
      await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: '06 12 34 56 78' });

      await app.page.goto(`${app.base}?restarted=1`);
      await app.page
        .getByText(/La page de Tolvix s'est arrêtée et a été rechargée\s:\sla campagne «\sSans titre\.tolvix\s» est reprise/)
        .first()
        .waitFor();
      await titleBecomes(app, '• Sans titre.tolvix – Tolvix');
      const status = await app.page.locator('.statusbar').innerText();
      assert.match(status, /Sans titre\.tolvix \(modifié\)/);
      assert.match(status, /Destinataires : 1/);
      await app.page.getByText('06 12 34 56 78').first().waitFor();
      assert.equal(new URL(app.page.url()).search, '', 'the mark is taken once');
      // Back, the page answers the close button again, with its own question.
      await closeWindow(app);
      const question = app.page.getByRole('alertdialog', { name: 'Enregistrer les modifications ?' });
      await question.getByRole('button', { name: 'Ne pas enregistrer' }).click();
      await windowDestroyed(app);
    } finally {
      await app.stop();
    }
  });

  test('a close request while a sending runs is refused', async (t) => {
    const app = await startApp({ fakes, keyring, browser, t, ...folders() });
    try {
      await ribbon(app.page).waitFor();
      await app.control('sending', { running: true });
      await closeWindow(app);
      await app.page.getByText("Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.").first().waitFor();
      assert.equal((await app.control('state')).destroyed, false);
      await app.control('sending', { running: false });
      await closeWindow(app);
      await windowDestroyed(app);
    } finally {
      await app.stop();
    }
  });

  test('the home screen shows the 6 most recent of 8 campaigns with their state', async (t) => {
    const paths = [];
    await withBackEnd(async (call) => {
      // Copies left by an earlier failure would ask first.
      for (const { id } of await call('work_orphans')) await call('work_discard', { id });
      for (let i = 1; i <= 8; ++i) {
        await call('doc_new', { sender: null });
        if (i === 5 || i === 6) {
          const { ids } = await call('row_add');
          await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: `06123456${10 + i}` });
        }
        const path = join(files, `recente-${i}.tolvix`);
        await call('doc_save_as', { path });
        paths.push(path);
      }
    });
    rmSync(paths[7]);

    for (const colorScheme of ['light', 'dark']) {
      const app = await startApp({ fakes, keyring, browser, t, ...folders(), colorScheme });
      try {
        const lines = app.page.locator('.recent-line');
        await app.page.getByRole('heading', { name: 'Bienvenue !' }).waitFor();
        await waitFor(async () => (await lines.count()) === 6 && (await app.page.locator('.recent-tag').count()) === 6, {
          what: 'six recent campaigns with their tags',
        });
        const shown = await lines.evaluateAll((els) =>
          els.map((el) => [el.querySelector('strong').textContent, el.querySelector('.recent-tag')?.textContent ?? null, el.disabled]),
        );
        assert.deepEqual(shown, [
          ['recente-8', 'Introuvable', true],
          ['recente-7', 'À préparer', false],
          ['recente-6', 'À préparer', false],
          ['recente-5', 'À préparer', false],
          ['recente-4', 'À préparer', false],
          ['recente-3', 'À préparer', false],
        ]);
        const texts = await app.page.locator('.recent-line .recent-text').allInnerTexts();
        assert.equal(texts[0], 'Fichier déplacé ou supprimé');
        assert.match(texts[1], /^Liste à importer · modifiée le /);
        assert.equal(texts[2], 'Message à terminer · 1 destinataire');
        assert.equal(texts[3], 'Message à terminer · 1 destinataire');
        await screenshot(app.page, `home-${colorScheme}`);

        if (colorScheme === 'dark') {
          await lines.nth(3).click();
          await titleBecomes(app, 'recente-5.tolvix – Tolvix');
          assert.equal(await app.page.locator('.home').count(), 0);
        }
        await closeWindow(app);
        await windowDestroyed(app);
      } finally {
        await app.stop();
      }
    }
  });
});
