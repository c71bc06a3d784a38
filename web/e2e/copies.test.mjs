// Two or three copies of the application on one campaign file, as a user who opens it twice or restarts after a
// crash meets them: a copy opened before another one sent is told before it posts anything and posts nobody
// again, whatever the other answers when asked to replace the file; a recovered copy asks before replacing a
// file another copy saved since; a copy killed while the service holds its send keeps those recipients from the
// other copy and from itself once it starts again.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { basename, join } from 'node:path';
import { pageCall, ribbon, screenshot, signedInSuite, waitFor } from './account.mjs';
import { campaignOf, control, dialog, estimated, passChecklist, toast } from './send-flow.mjs';

// The refusal of a document operation called from inside the page, as its text.
async function refusal(call, cmd, args) {
  try {
    await call(cmd, args);
  } catch (e) {
    return String(e.message ?? e);
  }
  throw new Error(`${cmd} was not refused`);
}

// French puts a narrow no-break space before a colon.
const TOLD = /Une autre copie de la campagne a envoyé depuis son ouverture ici\s:\s20\sdestinataires, repris de son fichier, comptent désormais comme déjà envoyés et ne recevront pas le SMS deux fois\./;

describe('two copies of one campaign', () => {
  const suite = signedInSuite('tolvix-copies-', { fakeArgs: ['--send'] });

  for (const answer of [null, 'Annuler', 'Remplacer']) {
    const name =
      answer === null
        ? 'B sends while A changes nothing: A sees it on its send page and posts nobody again'
        : `A saves first, stale B sends and answers ${answer}: the file keeps B's sending and A posts nobody again`;
    test(name, async (t) => {
      const file = await campaignOf(suite, 20);
      const a = await suite.startApp(t, { files: [file] });
      const b = await suite.startApp(t, { files: [file] });
      const [callA, callB] = [pageCall(a.page), pageCall(b.page)];
      const before = await control(suite.fakes, '/counts');
      if (answer !== null) {
        await callA('message_set', { message: { text: 'Bonjour {{Prénom}}, à demain.', strategy: 'notification' } });
        await a.page.keyboard.press('Control+s');
        await toast(a.page, /»\senregistré\./).waitFor();
      }
      const sent = await callB('send_campaign', { mode: 'real' });
      assert.equal(sent.result.ok, 20);
      assert.equal((await control(suite.fakes, '/counts')).send - before.send, 1);
      if (answer !== null) {
        // B's automatic save found A's file: B's sending went into it on its own, and the user is asked the rest.
        assert.match(sent.result.saveError, /Les envois faits depuis cette copie y sont déjà enregistrés\./);
        await ribbon(b.page).waitFor();
        await b.page.keyboard.press('Control+s');
        const question = dialog(b.page, 'Remplacer le fichier ?');
        await question.waitFor();
        assert.match(await question.innerText(), /pour que personne ne les reçoive deux fois/);
        await question.getByRole('button', { name: answer, exact: true }).click();
        await question.waitFor({ state: 'detached' });
      }

      // A, which never saw B's send, shows the list as it now stands and says why, before anything can leave.
      await a.page.locator('.step-item', { hasText: /^Filtres & envoi/ }).click();
      await a.page.locator('.send-page:not(.send-loading)').waitFor();
      await toast(a.page, TOLD).waitFor();
      const none = a.page.getByRole('button', { name: 'Envoyer la campagne', exact: true });
      await none.waitFor();
      assert.equal(await none.isDisabled(), true, 'nobody is left to send to');
      if (answer === null) {
        for (const [width, height] of [[1280, 800], [960, 600]]) {
          await a.page.setViewportSize({ width, height });
          await screenshot(a.page, `copies-taken-in-${width}-light`);
        }
      }
      assert.match(await refusal(callA, 'send_campaign', { mode: 'real' }), /Aucun destinataire à envoyer avec les filtres actuels\./);
      assert.equal((await control(suite.fakes, '/counts')).send - before.send, 1, 'a recipient was posted twice');

      // The file ends with B's sending: a copy opened from it now has nobody to send to either.
      await a.stop();
      await b.stop();
      const c = await suite.startApp(t, { files: [file] });
      const state = await pageCall(c.page)('send_state');
      assert.equal(state.selection.selected, 0);
      assert.equal(state.selection.alreadySent, 20);
      await c.stop();
    });
  }

  test('a copy killed with an edit, recovered after another copy saved the file, asks before replacing it', async (t) => {
    const file = await campaignOf(suite, 3);
    const folders = { dataHome: join(suite.work, 'crash-d'), stateHome: join(suite.work, 'crash-s') };
    const a = await suite.startApp(t, { files: [file], ...folders });
    await pageCall(a.page)('row_add');
    await a.kill();

    const b = await suite.startApp(t, { files: [file] });
    const callB = pageCall(b.page);
    // B's edit, two rows where A's lost one was a single row.
    await callB('row_add');
    await callB('row_add');
    await callB('doc_save');
    await b.stop();

    const again = await suite.startApp(t, folders);
    const offered = dialog(again.page, 'Récupérer une campagne ?');
    await offered.waitFor();
    await offered.getByRole('button', { name: 'Récupérer' }).click();
    await again.page.getByText(/récupérée : enregistrez-la/).waitFor();
    await again.page.keyboard.press('Control+s');
    const question = dialog(again.page, 'Remplacer le fichier ?');
    await question.waitFor();
    assert.match(await question.innerText(), /a été modifié depuis son ouverture ou son dernier enregistrement ici/);
    for (const [width, height] of [[1280, 800], [960, 600]]) {
      await again.page.setViewportSize({ width, height });
      await screenshot(again.page, `copies-recovered-asks-${width}-light`);
    }
    await question.getByRole('button', { name: 'Annuler', exact: true }).click();
    await question.waitFor({ state: 'detached' });
    await again.stop();

    // B's saved edit is still the file's.
    const c = await suite.startApp(t, { files: [file] });
    assert.equal((await pageCall(c.page)('doc_info')).counts.total, 5);
    await c.stop();
  });
});

// Each size and scheme of what `page` shows now, after `ready` brings it into view. `hold`: a toast is on show,
// and the page's clock (installed before it loaded) stops meanwhile, so that the toast is still there in the last
// picture.
async function shots(page, name, { hold = false, ready = async () => {} } = {}) {
  // The clock started at the system's time and never runs ahead of it: a second more is never in its past.
  if (hold) await page.clock.pauseAt(Date.now() + 1000);
  for (const [width, height] of [[1280, 800], [960, 600]]) {
    for (const colorScheme of ['light', 'dark']) {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme });
      await ready();
      await screenshot(page, `${name}-${width}-${colorScheme}`);
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: 'light' });
  if (hold) await page.clock.resume();
}

const sendStep = async (page) => {
  await page.locator('.step-item', { hasText: /^Filtres & envoi/ }).click();
  await page.locator('.send-page:not(.send-loading)').waitFor();
};

// The send screen's main button up to its confirmation, through the check list.
async function upToConfirmation(page) {
  await estimated(page).waitFor();
  await page.getByRole('button', { name: /^Envoyer à 20 destinataires/ }).click();
  await passChecklist(page);
  const confirm = dialog(page, 'Envoyer la campagne ?');
  await confirm.waitFor();
  return confirm;
}

describe('a copy killed while the service holds its send', () => {
  const suite = signedInSuite('tolvix-copies-crash-', { fakeArgs: ['--send', '--send-hold', '1'] });
  // The pages whose toasts are pictured run on a clock the test can stop.
  const clocked = { prepare: (context) => context.clock.install() };

  test("the other copy and the restarted one count its recipients as sent, and nobody is posted twice", async (t) => {
    const file = await campaignOf(suite, 20);
    const folders = { dataHome: join(suite.work, 'held-d'), stateHome: join(suite.work, 'held-s') };
    const a = await suite.startApp(t, { files: [file], ...folders });
    const b = await suite.startApp(t, { files: [file], ...clocked });
    for (const app of [a, b]) {
      await ribbon(app.page).waitFor();
      await app.page.locator('.recipients-page').waitFor();
      await sendStep(app.page);
    }
    // B's user hesitates at the confirmation while A sends.
    const confirmB = await upToConfirmation(b.page);
    const before = await control(suite.fakes, '/counts');
    await (await upToConfirmation(a.page)).getByRole('button', { name: 'Envoyer', exact: true }).click();
    await dialog(a.page, 'Envoi de la campagne').waitFor();
    await waitFor(async () => (await control(suite.fakes, '/counts')).kept.recipients - before.kept.recipients === 20, {
      what: "the service holding the reply to A's post",
    });
    await a.kill();

    await confirmB.getByRole('button', { name: 'Envoyer', exact: true }).click();
    const refused = toast(b.page, /^Une autre copie de la campagne envoie en ce moment/);
    await refused.waitFor();
    assert.match(
      await refused.innerText(),
      /^Une autre copie de la campagne envoie en ce moment, ou s'est arrêtée pendant un envoi\s:\s20\sdestinataires qu'elle a pu atteindre comptent comme déjà envoyés .*«\sMarquer…\s» permet de les envoyer à nouveau\. Rien n'est parti\s:\svérifiez la sélection, puis relancez l'envoi\.$/,
    );
    await shots(b.page, 'copies-held-refused', { hold: true });
    // Past the toast's time, which leaves the list uncovered.
    await b.page.clock.fastForward('00:10');
    await refused.waitFor({ state: 'detached' });
    const pending = b.page.locator('[data-show="sendings"] tbody tr', { hasText: 'En cours' });
    await pending.waitFor();
    assert.match(await pending.getAttribute('title'), /^Envoi en cours dans une autre copie de la campagne, ou interrompu/);
    assert.match(await pending.innerText(), /\b20\b/);
    const none = b.page.getByRole('button', { name: 'Envoyer la campagne', exact: true });
    await none.waitFor();
    assert.equal(await none.isDisabled(), true, 'B has nobody left to send to');
    await shots(b.page, 'copies-held-sendings', { ready: () => pending.scrollIntoViewIfNeeded() });
    await b.stop();

    // A starts again on its folders; its user leaves the copy for later and opens the file from the recent list.
    const again = await suite.startApp(t, { ...folders, ...clocked });
    const question = dialog(again.page, 'Récupérer une campagne ?');
    await question.waitFor();
    assert.match(
      await question.innerText(),
      /Cette copie garde le résultat d'un envoi que le fichier n'a pas encore\s:\s20\sdestinataires atteints ou peut-être atteints, qui comptent comme déjà envoyés et ne recevront pas le SMS deux fois\./,
    );
    await shots(again.page, 'copies-held-recovery');
    await question.getByRole('button', { name: 'Plus tard', exact: true }).click();
    await question.waitFor({ state: 'detached' });
    await again.page.locator(`.recent-line[title="${file}"]`).click();
    await again.page.locator(`.statusbar > span[title="${file}"]`).waitFor();
    await again.page.locator('.recipients-page').waitFor();
    // The outcome taken in went into the file as well: nothing is left to save.
    assert.equal(await again.page.locator(`.statusbar > span[title="${file}"]`).innerText(), basename(file));
    await sendStep(again.page);
    const told = toast(again.page, /^Tolvix s'était arrêté pendant un envoi de cette campagne/);
    await told.waitFor();
    assert.match(
      await told.innerText(),
      /repris ici et enregistré dans le fichier\. 20\sdestinataires atteints ou peut-être atteints comptent comme déjà envoyés et ne recevront pas le SMS deux fois\.$/,
    );
    await shots(again.page, 'copies-held-told', { hold: true });
    const nobody = again.page.getByRole('button', { name: 'Envoyer la campagne', exact: true });
    await nobody.waitFor();
    assert.equal(await nobody.isDisabled(), true, 'A has nobody left to send to');
    assert.match(await refusal(pageCall(again.page), 'send_campaign', { mode: 'real' }), /: Aucun destinataire à envoyer avec les filtres actuels\.$/);

    const after = await control(suite.fakes, '/counts');
    assert.equal(after.send - before.send, 1, 'a recipient was posted twice');
    assert.equal(after.kept.recipients - before.kept.recipients, 20);
    await control(suite.fakes, '/release', 'POST');
  });
});
