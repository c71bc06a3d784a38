// A test file's process for the cleanup tests: starts what a file starts (a test host, the fakes, a keyring
// and a page in a browser), prints "ready", then never ends on its own. Run as a script it waits to be
// killed; run by `node --test` (TOLVIX_LEFTOVERS_TEST=1) it hangs in a test with a short timeout, as a
// test that never finishes does.
import { before, test } from 'node:test';
import { launchBrowser, openPage, startHost } from './harness.mjs';
import { startFakes, startKeyring } from './account.mjs';

async function startEverything() {
  const host = await startHost();
  await startFakes();
  await startKeyring();
  await openPage(host, await launchBrowser());
  console.log('ready');
}

if (process.env.TOLVIX_LEFTOVERS_TEST) {
  before(startEverything);
  test('hangs with everything running', { timeout: 1000 }, () => new Promise(() => {}));
} else {
  await startEverything();
  setInterval(() => {}, 1 << 30);
}
