// The window's services as the page uses them: the close button, destroying the window, the title and
// the file dialogs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { WAIT, heard, invoke, launchBrowser, listen, openPage, startHost } from './harness.mjs';

describe('window', () => {
  let browser;
  const hosts = [];
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const h of hosts) await h.stop();
  });
  async function session() {
    const host = await startHost();
    hosts.push(host);
    return { host, ...(await openPage(host, browser)) };
  }

  test('the close button closes the window when the page does not listen', async () => {
    const { host } = await session();
    assert.deepEqual(await host.control('close-request', {}), { forwarded: false });
    const state = await host.control('state');
    assert.equal(state.closed, true);
    assert.equal(state.destroyed, false);
  });

  test('a listening page gets the close request and destroys the window itself', async () => {
    const { host, page } = await session();
    await listen(page, 'close-requested');
    // The page's own handler decides; here it lets the window go.
    await page.evaluate(() => window.__TOLVIX_HOST__.listen('close-requested', () => window.__TOLVIX_HOST__.invoke('window:destroy')));
    assert.deepEqual(await host.control('close-request', {}), { forwarded: true });
    assert.deepEqual(await heard(page, 'close-requested'), [null]);
    await waitFor(async () => (await host.control('state')).destroyed);
    assert.equal((await host.control('state')).closed, false);
  });

  test('the title and the dialogs, with scripted answers', async () => {
    const { host, page } = await session();
    assert.deepEqual(await invoke(page, 'window:set_title', { title: 'Relances — mai' }), { ok: true, value: null });
    assert.equal((await host.control('state')).title, 'Relances — mai');

    await host.control('dialog-answers', { answers: ['/home/u/relances.tolvix', null] });
    const filters = [{ name: 'Campagnes', extensions: ['tolvix', 'SMS'] }];
    assert.deepEqual(await invoke(page, 'dialog:open', { title: 'Ouvrir', filters }), {
      ok: true,
      value: '/home/u/relances.tolvix',
    });
    assert.deepEqual(await invoke(page, 'dialog:open', { directory: true }), { ok: true, value: null });
    // No answer left: the user cancelled.
    assert.deepEqual(await invoke(page, 'dialog:save', { defaultPath: '/tmp/x.tolvix', directory: true }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invoke(page, 'dialog:open', { multiple: true }), {
      ok: false,
      error: 'invalid args `multiple` for command `dialog:open`: not supported',
    });
    assert.deepEqual(await host.control('dialogs'), [
      { save: false, directory: false, title: 'Ouvrir', filters, defaultPath: null },
      { save: false, directory: true, title: null, filters: [], defaultPath: null },
      // A save dialog never picks a folder.
      { save: true, directory: false, title: null, filters: [], defaultPath: '/tmp/x.tolvix' },
    ]);
  });
});

async function waitFor(check, timeout = WAIT) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}
