// The test host's HTTP interface seen from a plain client: who may call, and what a bad request gets.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startHost } from './harness.mjs';

describe('test host interface', () => {
  let host, dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'tolvix-http-'));
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
    await rm(dir, { recursive: true, force: true });
  });

  const post = (path, body, headers = {}, withSecret = true) =>
    host.request(path, { method: 'POST', body, headers, withSecret });

  test('prints a random 32-hex secret when none is given', () => {
    assert.match(host.secret, /^[0-9a-f]{32}$/);
  });

  test('a missing or wrong secret gets 401 and runs nothing', async () => {
    const near = (s) => s.slice(0, -1) + (s.at(-1) === '0' ? '1' : '0');
    const wrong = [
      ['missing', undefined],
      ['empty', ''],
      ['last character changed', near(host.secret)],
      ['prefix', host.secret.slice(0, 16)],
      ['longer', host.secret + '0'],
    ];
    for (const [name, secret] of wrong) {
      const headers = secret === undefined ? {} : { 'X-Tolvix-Secret': secret };
      const r = await post('/ipc/dev_log', JSON.stringify({ message: `leak ${name}` }), headers, false);
      assert.equal(r.status, 401, name);
    }
    for (const path of ['/events', '/control/close-request', '/control/second-launch']) {
      assert.equal((await post(path, '{}', {}, false)).status, 401, path);
    }
    for (const path of ['/control/state', '/control/bridge.js', '/control/locale']) {
      assert.equal((await host.request(path, { withSecret: false })).status, 401, path);
    }
    // The right secret does reach the command, so the silence above is the refusal's doing.
    assert.deepEqual(await host.ipc('dev_log', { message: 'allowed' }), { ok: true, value: null });
    assert.match(host.stderr(), /\[webview\] allowed\n/);
    assert.doesNotMatch(host.stderr(), /leak/);
    assert.equal((await host.control('state')).closed, false);
  });

  test('a foreign Origin gets 403 and runs nothing, the own origin passes', async () => {
    const foreign = ['http://localhost:' + host.port, 'http://127.0.0.1:1', 'null', host.origin + '/', 'https://127.0.0.1:' + host.port];
    for (const origin of foreign) {
      const r = await post('/ipc/dev_log', JSON.stringify({ message: `foreign ${origin}` }), { Origin: origin });
      assert.equal(r.status, 403, origin);
      assert.equal((await host.request('/', { headers: { Origin: origin } })).status, 403, origin);
    }
    assert.doesNotMatch(host.stderr(), /foreign/);
    const own = await post('/ipc/dev_log', JSON.stringify({ message: 'own origin' }), { Origin: host.origin });
    assert.equal(own.status, 200);
    assert.match(host.stderr(), /\[webview\] own origin\n/);
  });

  test('a body that is not a JSON object gets 400; an empty body is {}', async () => {
    for (const body of ['[1]', '"text"', 'null', '12', 'not json', '{"message":']) {
      const r = await post('/ipc/dev_log', body);
      assert.equal(r.status, 400, body);
    }
    const empty = await post('/ipc/dev_log', '');
    assert.equal(empty.status, 200);
    assert.equal(JSON.parse(empty.text).ok, false);
    assert.match(JSON.parse(empty.text).error, /`message`.*missing required key/);
    assert.equal((await post('/control/dialog-answers', '[null]')).status, 400);
    assert.equal((await post('/control/second-launch', '{"args":[1],"cwd":"/"}')).status, 400);
  });

  test('the page is served without a secret, with its policy; unknown paths get 404', async () => {
    for (const path of ['/', '/index.html']) {
      const r = await host.request(path, { withSecret: false });
      assert.equal(r.status, 200, path);
      assert.match(r.headers.get('content-type'), /^text\/html/);
      assert.match(r.headers.get('content-security-policy'), new RegExp(` ${host.origin}$`));
    }
    for (const path of ['/nope', '/assets/nope.js', '/index.htm', '/ipc']) {
      assert.equal((await host.request(path)).status, 404, path);
    }
    assert.equal((await post('/nope', '{}')).status, 404);
  });

  test('a client that stays silent for seconds, before its first request or between two, is still answered', async () => {
    // A busy machine stalls a client that long between connecting and sending.
    const stall = () => new Promise((r) => setTimeout(r, 2000));
    const get = (close) => `GET / HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nConnection: ${close ? 'close' : 'keep-alive'}\r\n\r\n`;
    for (const requests of [1, 2]) {
      const socket = connect(host.port, '127.0.0.1');
      let text = '';
      socket.setEncoding('latin1').on('data', (t) => (text += t));
      const ended = new Promise((resolve, reject) => socket.once('end', resolve).once('error', reject));
      await new Promise((resolve) => socket.once('connect', resolve));
      for (let i = 1; i <= requests; ++i) {
        await stall();
        assert.equal(socket.readableEnded, false, `connection closed before request ${i} of ${requests}`);
        socket.write(get(i === requests));
        if (i < requests) await new Promise((resolve) => socket.once('data', resolve));
      }
      await ended;
      socket.destroy();
      assert.equal(text.match(/^HTTP\/1\.1 200 /gm)?.length, requests, text.slice(0, 200));
    }
  });

  test('command names are percent-decoded, so host services are reachable', async () => {
    assert.deepEqual(await host.ipc('window:set_title', { title: 'Éloïse — campagne' }), { ok: true, value: null });
    assert.equal((await host.control('state')).title, 'Éloïse — campagne');
  });

  test('event polls: a poll waits for an event, a queued event is answered at once, a newer poll releases an older one', async () => {
    const file = join(dir, 'c.tolvix');
    await writeFile(file, '');
    const pending = (p) => Promise.race([p.then(() => 'answered'), new Promise((r) => setTimeout(() => r('pending'), 300))]);
    const launched = [{ event: 'launch-files', payload: null }];

    const waiting = post('/events', '{}');
    assert.equal(await pending(waiting), 'pending');
    await host.control('second-launch', { args: ['c.tolvix'], cwd: dir });
    assert.deepEqual(JSON.parse((await waiting).text), launched);

    await host.control('second-launch', { args: [file], cwd: '/' });
    assert.deepEqual(JSON.parse((await post('/events', '{}')).text), launched);

    const older = post('/events', '{}');
    assert.equal(await pending(older), 'pending');
    const newer = post('/events', '{}');
    assert.deepEqual(JSON.parse((await older).text), []);
    await host.control('second-launch', { args: [file], cwd: '/' });
    assert.deepEqual(JSON.parse((await newer).text), launched);
    assert.deepEqual((await host.ipc('launch_take')).value, [file, file, file]);
  });
});

describe('test host locale', () => {
  // Whatever the desktop names, numbers stay in the C locale and the rest is the desktop's, as in the window.
  const none = Object.fromEntries(Object.keys(process.env).filter((k) => k.startsWith('LC_')).map((k) => [k, undefined]));
  const desktops = [
    ['LC_ALL', { LANG: 'fr_FR.UTF-8', LC_ALL: 'fr_FR.UTF-8' }],
    ['LANG with numbers named apart', { LANG: 'fr_FR.UTF-8', LC_NUMERIC: 'fr_FR.UTF-8' }],
  ];
  for (const [name, env] of desktops) {
    test(`keeps the desktop's locale but for numbers (${name})`, async (t) => {
      const host = await startHost({ env: { ...none, ...env } });
      t.after(() => host.stop());
      assert.deepEqual(await host.control('locale'), {
        numeric: 'C',
        ctype: 'fr_FR.UTF-8',
        messages: 'fr_FR.UTF-8',
        time: 'fr_FR.UTF-8',
        collate: 'fr_FR.UTF-8',
        monetary: 'fr_FR.UTF-8',
      });
    });
  }
});

describe('test host lifetime', () => {
  test('takes the given secret and folders, and ends with code 0 when its standard input closes', async (t) => {
    const dir = await mkdtemp(join(tmpdir(), 'tolvix-homes-'));
    t.after(() => rm(dir, { recursive: true, force: true }));
    // Relative folders are the working folder's: the application ignores a relative XDG value.
    const host = await startHost({ secret: 'given-secret', dataHome: join(dir, 'data'), stateHome: 'state', cwd: dir });
    assert.equal(host.secret, 'given-secret');
    const stationFile = join(dir, 'state', 'com.dravem.tolvix', 'poste.id');
    assert.ok(existsSync(stationFile), 'the workstation file goes to the given state folder');
    const waiting = host.request('/events', { method: 'POST', body: '{}' });
    // A connection the client keeps open without a request, as browsers keep spare ones.
    const idle = connect(host.port, '127.0.0.1');
    const idleEnded = new Promise((resolve) => idle.once('end', resolve).resume());
    await new Promise((r) => setTimeout(r, 200));
    const started = Date.now();
    await host.stop({ by: 'stdin' });
    assert.ok(Date.now() - started < 5000, 'neither the poll nor the idle connection may hold the exit');
    assert.deepEqual(JSON.parse((await waiting).text), []);
    await idleEnded;
    idle.destroy();
    assert.ok(existsSync(stationFile), 'given folders are left in place');
  });
});
