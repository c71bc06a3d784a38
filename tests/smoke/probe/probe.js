// Drives the real command channel from inside the web view and reports through dev_log, which the
// smoke test reads on standard error.
const host = window.__TOLVIX_HOST__;
const log = (message) => host.invoke('dev_log', { message });

async function expectRejection(cmd, args, text) {
  try {
    await host.invoke(cmd, args);
    return `${cmd}: accepted`;
  } catch (e) {
    return typeof e === 'string' && e === text ? 'ok' : `${cmd}: ${typeof e} ${e}`;
  }
}

async function probe() {
  const failures = [];
  const check = (result) => { if (result !== 'ok') failures.push(result); };

  check(await expectRejection('dialog:confirm', {}, 'Command dialog:confirm not allowed by ACL'));
  check(await expectRejection('window:minimize', {}, 'Command window:minimize not allowed by ACL'));
  check(await expectRejection('auth_login', {}, 'invalid args `config` for command `auth_login`: missing required key'));
  check(await expectRejection('opener:open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'));
  // The channel reads the argument text within the bridge's bounds: 128 levels and 64 MiB pass, one more is
  // refused before anything runs, and a text far deeper never reaches a tree.
  const post = async (args) => JSON.parse(await window.webkit.messageHandlers.tolvix.postMessage({ cmd: 'launch_take', args }));
  const nested = (levels) => `{"pad":${'['.repeat(levels - 1)}${']'.repeat(levels - 1)}}`;
  const sized = (bytes) => `{"pad":"${'a'.repeat(bytes - 10)}"}`;
  const deep = 'recursion limit exceeded (more than 128 nested levels)';
  const large = 'arguments larger than 64 MiB';
  const MiB = 1024 * 1024;
  for (const [label, text, cause] of [['128 levels', nested(128), null], ['129 levels', nested(129), deep],
    ['100000 levels', nested(100000), deep], ['64 MiB', sized(64 * MiB), null], ['64 MiB + 1', sized(64 * MiB + 1), large]]) {
    const reply = await post(text);
    const right = cause === null ? reply.ok === true : reply.ok === false && reply.error.endsWith(cause);
    if (!right) failures.push(`${label}: ${JSON.stringify(reply).slice(0, 200)}`);
  }
  const taken = await host.invoke('launch_take');
  if (!Array.isArray(taken)) failures.push(`launch_take answered ${JSON.stringify(taken)}`);

  // A foreign page must never load in the view: the navigation is cancelled and we stay here.
  const before = location.href;
  const link = document.createElement('a');
  link.href = 'https://example.invalid/';
  document.body.appendChild(link);
  link.click();
  window.open('file:///etc/passwd');
  await new Promise((r) => setTimeout(r, 300));
  if (location.href !== before) failures.push(`navigated to ${location.href}`);

  // The view's clock is coarse, so the mean of the whole run is reported beside the median.
  const times = [];
  const all = performance.now();
  for (let i = 0; i < 100; i += 1) {
    const t0 = performance.now();
    await host.invoke('launch_take');
    times.push(performance.now() - t0);
  }
  const mean = (performance.now() - all) / 100;
  times.sort((a, b) => a - b);
  await log(`probe roundtrip-median-ms ${((times[49] + times[50]) / 2).toFixed(3)} mean ${mean.toFixed(3)}`);
  await log(failures.length ? `probe failed ${failures.join(' | ')}` : 'probe ok');
  // The smoke test now starts a second instance with a file; the window ends once it has arrived.
  const handedOver = new Promise((resolve) => {
    host.listen('launch-files', async () => {
      await log(`probe launch-files ${JSON.stringify(await host.invoke('launch_take'))}`);
      resolve();
    });
  });
  await log('probe ready-for-handoff');
  await Promise.race([handedOver, new Promise((r) => setTimeout(r, 15000))]);
  await host.invoke('window:destroy');
}

requestAnimationFrame(() => {
  requestAnimationFrame(() => {
    log(`probe first-paint-epoch-ms ${Date.now()}`).then(probe, (e) => log(`probe failed ${e}`));
  });
});
