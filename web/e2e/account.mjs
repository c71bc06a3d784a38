// What the page's own browser tests share: the fake service and account server, a real Secret Service
// keyring on a private bus, the application started against them, and the user's part of a browser sign-in.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after as afterAll, before as beforeAll } from 'node:test';
import { fileURLToPath } from 'node:url';
import { TESTHOST, WAIT, endChild, launchBrowser, openPage, spawnChild, startHost } from './harness.mjs';

const FAKES = process.env.TOLVIX_FAKES ?? join(dirname(TESTHOST), 'tolvix-fakes');
export const SCREENSHOTS = process.env.TOLVIX_SCREENSHOTS ?? fileURLToPath(new URL('./screenshots/', import.meta.url));

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let out = '';
    stream.setEncoding('utf8').on('data', (t) => {
      out += t;
      if (out.includes('\n')) resolve(out.slice(0, out.indexOf('\n')));
    });
    stream.once('end', () => reject(new Error(`stream ended before a line: ${out}`)));
  });
}

// `args`: more of the fakes' options, such as ['--blacklist', '1000'].
export async function startFakes(args = []) {
  const child = spawnChild(FAKES, ['--client-id', 'tolvix-e2e', ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const fakes = JSON.parse(await firstLine(child.stdout));
  return {
    ...fakes,
    ca: readFileSync(fakes.caFile),
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

// A private session bus with gnome-keyring unlocked from its standard input: the session survives a restart
// of the application the way it does on a user's desktop.
export async function startKeyring() {
  const work = mkdtempSync(join(tmpdir(), 'tolvix-keyring-'));
  const home = join(work, 'home');
  const run = join(work, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(run);
  chmodSync(run, 0o700);
  const base = { HOME: home, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: join(home, '.local', 'share') };
  // The bus does not watch its standard input; a shell does it for it, so that it ends with this process.
  const busArgs = ['--session', '--nofork', '--print-address=1', `--address=unix:path=${join(work, 'bus')}`];
  const bus = spawnChild('sh', ['-c', 'dbus-daemon "$@" & cat >/dev/null; kill $!', 'sh', ...busArgs], {
    env: { ...process.env, ...base },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const address = await firstLine(bus.stdout);
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawnChild('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, ...env },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('test-password');
  for (let i = 0; ; ++i) {
    const owned = await new Promise((resolve) => {
      const q = spawn(
        'dbus-send',
        ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
        { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] },
      );
      let out = '';
      q.stdout.on('data', (t) => (out += t));
      q.once('exit', () => resolve(out.includes('boolean true')));
    });
    if (owned) break;
    if (i > 100) throw new Error('gnome-keyring did not take the Secret Service name');
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    env,
    stop() {
      endChild(keyring);
      endChild(bus);
      rmSync(work, { recursive: true, force: true });
    },
  };
}

export function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The page signs in with the product's own account server; the tests put the fakes' one in its place on the
// way to the host (the host itself is told the fakes' service), and a free port for the redirect so that
// test files can sign in side by side.
async function rewriteSignIn(context, fakes) {
  const redirectPort = await freePort();
  await context.route(/\/ipc\/(auth_login|auth_restore)$/, async (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    body.config = { ...body.config, issuerUrl: fakes.issuer, clientId: fakes.clientId, redirectPort };
    await route.continue({ postData: JSON.stringify(body) });
  });
}

// The application in its own data folders, against the fakes, with the session kept in `keyring` (or in
// memory without one), and a page in a browser of the given language and colour scheme at 1280×800.
// `browser`: one shared by the file's tests, the page getting a fresh context in it. `t`: the test whose end,
// or cancellation, stops the application if the test has not done so itself. `prepare(context)` runs before
// the page loads. `hostArgs`: more of the test host's options.
export async function startApp({ fakes, keyring, dataHome, stateHome, files = [], locale = 'fr-FR', colorScheme = 'light', browser, t, prepare, hostArgs = [] } = {}) {
  const args = ['--issuer-url', fakes.issuer, '--client-id', fakes.clientId, '--service-url', fakes.service, '--ca-file', fakes.caFile, ...hostArgs];
  if (!keyring) args.push('--memory-credentials');
  for (const [name, url] of Object.entries(fakes.connectors ?? {})) args.push('--connector-url', `${name}=${url}`);
  const host = await startHost({ args: [...args, ...files], dataHome, stateHome, env: keyring?.env });
  const ownBrowser = !browser;
  let opened;
  const close = async () => {
    await opened?.context.close();
    if (ownBrowser) await browser?.close();
  };
  try {
    browser ??= await launchBrowser();
    opened = await openPage(host, browser, {
      contextOptions: { locale, colorScheme, viewport: { width: 1280, height: 800 } },
      prepare: async (context) => {
        await rewriteSignIn(context, fakes);
        await prepare?.(context);
      },
    });
  } catch (e) {
    await close().catch(() => {});
    await host.stop().catch(() => {});
    throw e;
  }
  let stopped;
  const app = {
    ...host,
    ...opened,
    browser,
    stop() {
      stopped ??= (async () => {
        await close();
        await host.stop();
      })();
      return stopped;
    },
    // The back end dies as in a crash: its work copy stays behind.
    kill() {
      stopped ??= (async () => {
        await close();
        process.kill(host.pid, 'SIGKILL');
      })();
      return stopped;
    },
  };
  t?.after(() => app.stop());
  return app;
}

// Signs in once through the page, keeping the session in `keyring`: every application started later with
// that keyring restores it, so the tests that are not about signing in skip the browser's part of it.
export async function signInOnce({ fakes, keyring, browser, dataHome, stateHome }) {
  const app = await startApp({ fakes, keyring, browser, dataHome, stateHome });
  try {
    await app.page.getByRole('button', { name: 'Se connecter avec mon compte Dravem' }).click();
    await authorizeInBrowser(app, fakes);
    await ribbon(app.page).waitFor();
    await app.page.locator('.statusbar').getByText('Sans titre.tolvix').waitFor();
    // Closed as a user closes it, so that no work copy asks to be taken back at the next start.
    await closeWindow(app);
    await windowDestroyed(app);
  } finally {
    await app.stop();
  }
}

// What every test of a file shares: one browser, one sign-in kept in the keyring, and one back end that writes
// the campaigns the application then opens. Called inside the file's describe(); ready once its before() ran.
// `fakeArgs` go to the fakes (startFakes).
export function signedInSuite(prefix, { fakeArgs = [] } = {}) {
  const suite = { made: 0 };
  beforeAll(async () => {
    suite.fakes = await startFakes(fakeArgs);
    suite.keyring = await startKeyring();
    suite.work = mkdtempSync(join(tmpdir(), prefix));
    suite.browser = await launchBrowser();
    suite.builder = await startHost({ dataHome: join(suite.work, 'bd'), stateHome: join(suite.work, 'bs'), args: ['--memory-credentials'] });
    const { fakes, keyring, browser, work } = suite;
    await signInOnce({ fakes, keyring, browser, dataHome: join(work, 'signin-d'), stateHome: join(work, 'signin-s') });
  });
  afterAll(async () => {
    await suite.builder?.stop();
    await suite.browser?.close();
    suite.keyring?.stop();
    await suite.fakes?.stop();
    if (suite.work) rmSync(suite.work, { recursive: true, force: true });
  });
  // A campaign written by the back end alone, saved to a file of its own; `build` gets the back end's call.
  suite.campaign = async (build) => {
    const path = join(suite.work, `c${++suite.made}.tolvix`);
    const call = async (cmd, args = {}) => {
      const r = await suite.builder.ipc('doc_call', { cmd, args });
      if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
      return r.value;
    };
    try {
      await call('doc_new', { sender: null });
      await build(call);
      await call('doc_save_as', { path });
    } finally {
      await call('doc_close').catch(() => {});
    }
    return path;
  };
  // The application started with fresh folders, signed in by the kept session; stopped at the end of test `t`.
  // With launch files, ready once the first one is open: until then the page shows the new campaign it starts
  // with, and a step clicked in that moment is left when the file's campaign takes its place.
  suite.startApp = async (t, options = {}) => {
    const n = ++suite.made;
    const { fakes, keyring, browser, work } = suite;
    const app = await startApp({ fakes, keyring, browser, dataHome: join(work, `d${n}`), stateHome: join(work, `s${n}`), t, ...options });
    const [first] = options.files ?? [];
    if (first) await app.page.locator(`.statusbar > span[title="${first}"]`).waitFor();
    return app;
  };
  return suite;
}

// A document operation called from inside the page, as the page itself calls it.
export function pageCall(page) {
  return (cmd, args = {}) => page.evaluate(async ([c, a]) => window.__TOLVIX_HOST__.invoke('doc_call', { cmd: c, args: a }), [cmd, args]);
}

function get(url, ca) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const go = u.protocol === 'https:' ? httpsRequest : httpRequest;
    const req = go({ hostname: u.hostname, port: u.port, path: u.pathname + u.search, method: 'GET', ca }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location }));
    });
    req.on('error', reject);
    req.end();
  });
}

export async function waitFor(check, { timeout = WAIT, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} not met in time`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The user's part in the system browser: the address the application opened, the account server's
// authorisation, the redirect back to the application.
export async function authorizeInBrowser(app, fakes, before = 0) {
  const urls = await waitFor(
    async () => {
      const { urls } = await app.control('opened');
      return urls.length > before ? urls : null;
    },
    { what: 'the sign-in page opening' },
  );
  const authorize = await get(urls[urls.length - 1], fakes.ca);
  if (authorize.status !== 302) throw new Error(`authorize answered ${authorize.status}`);
  await get(authorize.location, fakes.ca);
}

export function screenshot(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  return page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

// The shell is shown once its ribbon is.
export function ribbon(page) {
  return page.locator('.ribbon');
}

// The window's close button, as the user presses it; answers once the page has let the window go.
export async function closeWindow(app) {
  const { forwarded } = await app.control('close-request', {});
  if (!forwarded) throw new Error('the page does not listen to the close button');
}

export async function windowDestroyed(app) {
  await waitFor(async () => (await app.control('state')).destroyed, { what: 'the window closing' });
}
