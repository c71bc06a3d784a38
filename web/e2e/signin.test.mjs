// Sign-in from the page through the test host against the fake account server: the page calls
// auth_login, the test plays the browser on the address the host was asked to open, the profile comes back.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { TESTHOST, invoke, spawnChild, start } from './harness.mjs';

const FAKES = process.env.TOLVIX_FAKES ?? join(dirname(TESTHOST), 'tolvix-fakes');

// Starts the fakes and answers their addresses, the authority's file and a stop function.
async function startFakes() {
  if (!existsSync(FAKES)) throw new Error(`${FAKES} is missing: build the target tolvix-fakes first`);
  const child = spawnChild(FAKES, ['--client-id', 'tolvix-e2e'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (t) => {
      out += t;
      if (out.includes('\n')) resolve(out.slice(0, out.indexOf('\n')));
    });
    child.once('exit', (code) => reject(new Error(`tolvix-fakes ended with ${code}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    ...JSON.parse(line),
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One GET without following redirects; https trusts the fakes' authority.
function get(url, ca) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const go = u.protocol === 'https:' ? httpsRequest : httpRequest;
    const req = go({ hostname: u.hostname, port: u.port, path: u.pathname + u.search, method: 'GET', ca }, (res) => {
      let body = '';
      res.setEncoding('utf8').on('data', (t) => (body += t));
      res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('sign-in from the page', () => {
  let fakes, app, ca;
  before(async () => {
    fakes = await startFakes();
    ca = readFileSync(fakes.caFile);
    const args = ['--issuer-url', fakes.issuer, '--client-id', fakes.clientId, '--ca-file', fakes.caFile, '--memory-credentials'];
    app = await start({ args });
  });
  after(async () => {
    await app?.stop();
    await fakes?.stop();
  });

  test('auth_login opens the account server, the redirect comes back, the profile is answered', async () => {
    const config = { issuerUrl: fakes.issuer, clientId: fakes.clientId, redirectPort: await freePort(), apiUrl: fakes.service };
    const before = await app.control('state');
    const signingIn = invoke(app.page, 'auth_login', { config });

    let opened = [];
    for (let i = 0; i < 200 && opened.length === 0; ++i) {
      opened = (await app.control('opened')).urls;
      if (opened.length === 0) await new Promise((r) => setTimeout(r, 25));
    }
    assert.equal(opened.length, 1);
    assert.ok(opened[0].startsWith(`${fakes.issuer}/authorize?client_id=tolvix-e2e&response_type=code`), opened[0]);

    const authorize = await get(opened[0], ca);
    assert.equal(authorize.status, 302);
    assert.ok(authorize.location.startsWith(`http://127.0.0.1:${config.redirectPort}/callback?code=`), authorize.location);
    const callback = await get(authorize.location, ca);
    assert.equal(callback.status, 200);
    assert.match(callback.body, /<h1>Connexion réussie<\/h1>/);

    const answer = await signingIn;
    assert.equal(answer.ok, true, answer.error);
    assert.equal(answer.value.email, 'claire.martin@example.fr');
    assert.equal(answer.value.technicalId, 'TOL-20931');
    const state = await app.control('state');
    assert.equal(state.focused, before.focused + 1, 'the window comes forward');
    assert.equal(state.unminimized, before.unminimized + 1);

    // The session outlives the page: a restore answers the same profile, a logout ends it.
    const restored = await invoke(app.page, 'auth_restore', { config });
    assert.equal(restored.value?.email, 'claire.martin@example.fr');
    assert.deepEqual(await invoke(app.page, 'auth_logout', {}), { ok: true, value: null });
    assert.deepEqual(await invoke(app.page, 'auth_restore', { config }), { ok: true, value: null });
  });

  test('a configuration that names another account server is refused', async () => {
    const config = { issuerUrl: 'https://elsewhere.example.com', clientId: fakes.clientId, redirectPort: await freePort() };
    const answer = await invoke(app.page, 'auth_login', { config });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /^Configuration de connexion refusée/);
  });
});
