// Two or three copies of the application on one campaign file, as a user who opens it twice or restarts after a
// crash meets them: a copy opened before another one sent is told before it posts anything and posts nobody
// again, whatever the other answers when asked to replace the file; a recovered copy asks before replacing a
// file another copy saved since.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { join } from 'node:path';
import { pageCall, ribbon, screenshot, signedInSuite } from './account.mjs';
import { campaignOf, control, dialog, toast } from './send-flow.mjs';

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
