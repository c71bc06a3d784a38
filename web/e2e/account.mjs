// What the page's own browser tests share: the fake service and account server, a real Secret Service
// keyring on a private bus, the application started against them, and the user's part of a browser sign-in.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { TESTHOST, launchBrowser, openPage, startHost } from './harness.mjs';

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

export async function startFakes() {
  const child = spawn(FAKES, ['--client-id', 'tolvix-e2e'], { stdio: ['pipe', 'pipe', 'inherit'] });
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
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${join(work, 'bus')}`], {
    env: { ...process.env, ...base },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await firstLine(bus.stdout);
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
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
      keyring.kill();
      bus.kill();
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
export async function startApp({ fakes, keyring, dataHome, stateHome, files = [], locale = 'fr-FR', colorScheme = 'light', browser } = {}) {
  const args = ['--issuer-url', fakes.issuer, '--client-id', fakes.clientId, '--service-url', fakes.service, '--ca-file', fakes.caFile];
  if (!keyring) args.push('--memory-credentials');
  const host = await startHost({ args: [...args, ...files], dataHome, stateHome, env: keyring?.env });
  const ownBrowser = !browser;
  browser ??= await launchBrowser();
  const opened = await openPage(host, browser, {
    contextOptions: { locale, colorScheme, viewport: { width: 1280, height: 800 } },
    prepare: (context) => rewriteSignIn(context, fakes),
  });
  return {
    ...host,
    ...opened,
    browser,
    async stop() {
      await opened.context.close();
      if (ownBrowser) await browser.close();
      await host.stop();
    },
    // The back end dies as in a crash: its work copy stays behind.
    async kill() {
      await opened.context.close();
      if (ownBrowser) await browser.close();
      process.kill(host.pid, 'SIGKILL');
    },
  };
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

export async function waitFor(check, { timeout = 10_000, what = 'condition' } = {}) {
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
