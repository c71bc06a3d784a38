// Starts the loopback test host and a headless Chromium on its page, and talks to the host the way the
// tests need: its controls, its commands and its standard error.
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { constants, tmpdir } from 'node:os';
import { basename, dirname, extname, join } from 'node:path';
import { afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const TESTHOST =
  process.env.TOLVIX_TESTHOST ?? fileURLToPath(new URL('../../build/bin/tolvix-testhost', import.meta.url));

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Every process the tests start, so that none outlives this one however it ends: at its exit, on a
// signal, and after a cancelled test (the runner's --test-force-exit makes the process exit even while
// they run). Each is the leader of its own process group, so its own children go with it. A SIGKILL
// cannot be caught: the host and the fakes then end because their standard input, held here, closes.
const children = new Set();

// spawn() for anything a test starts; the child's standard input should be a pipe it watches.
export function spawnChild(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: true });
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

// Ends a child started by spawnChild together with its process group.
export function endChild(child, signal = 'SIGTERM') {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

function killChildren() {
  for (const child of children) endChild(child, 'SIGKILL');
  children.clear();
}

process.once('exit', killChildren);
// Playwright's own handlers close its browsers on these signals but leave the process running.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killChildren();
    process.exit(128 + constants.signals[signal]);
  });
}

// How long a wait for the page or a process may last: a busy machine is slow, and a wait that is met
// returns at once, so the only cost of a wide limit is a late report of a real fault.
export const WAIT = 120_000;

const LISTENING = /^listening (http:\/\/127\.0\.0\.1:(\d+)\/) secret (\S+)$/;

// Starts the test host, by default in its own fresh data and state folders, which it removes itself even
// when this process dies. `args` are the launch files; `cwd` its working folder.
export async function startHost({ args = [], cwd = tmpdir(), secret, dataHome, stateHome, env } = {}) {
  if (!existsSync(TESTHOST)) throw new Error(`${TESTHOST} is missing: build the target tolvix-testhost first`);
  const options = [];
  if (secret !== undefined) options.push('--secret', secret);
  if (dataHome !== undefined) options.push('--data-home', dataHome);
  if (stateHome !== undefined) options.push('--state-home', stateHome);
  const child = spawnChild(TESTHOST, [...options, ...args], { cwd, env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (t) => (stderr += t));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const line = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no listening line in time; stderr: ${stderr}`)), WAIT);
    child.stdout.setEncoding('utf8').on('data', (t) => {
      out += t;
      const end = out.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, end));
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`test host ended (${code ?? signal}) before listening; stderr: ${stderr}`));
    });
  }).catch((e) => {
    child.kill('SIGKILL');
    throw e;
  });
  const m = LISTENING.exec(line);
  if (!m) {
    child.kill('SIGKILL');
    throw new Error(`unexpected first line: ${JSON.stringify(line)}`);
  }
  const origin = m[1].slice(0, -1);

  // A raw request: the answer's status, headers and text, for the tests of the interface itself.
  async function request(path, { method = 'GET', headers = {}, body, withSecret = true } = {}) {
    const h = withSecret ? { 'X-Tolvix-Secret': m[3], ...headers } : headers;
    const res = await fetch(origin + path, { method, headers: h, body });
    return { status: res.status, headers: res.headers, text: await res.text() };
  }

  // A control of the host: POST with a JSON body when one is given, else GET; fails on anything but 200.
  async function control(path, body) {
    const post = body !== undefined;
    const r = await request(`/control/${path}`, { method: post ? 'POST' : 'GET', body: post ? JSON.stringify(body) : undefined });
    if (r.status !== 200) throw new Error(`control ${path}: HTTP ${r.status} ${r.text}`);
    return JSON.parse(r.text);
  }

  // A command as the page sends it; answers the wire reply.
  async function ipc(cmd, args = {}) {
    const r = await request(`/ipc/${encodeURIComponent(cmd)}`, { method: 'POST', body: JSON.stringify(args) });
    if (r.status !== 200) throw new Error(`ipc ${cmd}: HTTP ${r.status} ${r.text}`);
    return JSON.parse(r.text);
  }

  let stopped;
  // Ends the host (SIGTERM, or closing its standard input) and fails unless it exits with code 0.
  function stop({ by = 'signal' } = {}) {
    stopped ??= (async () => {
      if (by === 'stdin') child.stdin.end();
      else child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      const { code, signal } = await exited;
      clearTimeout(timer);
      if (code !== 0) throw new Error(`test host ended with ${code ?? signal}; stderr: ${stderr}`);
    })();
    return stopped;
  }

  return {
    pid: child.pid,
    stateHome,
    origin,
    base: m[1],
    port: Number(m[2]),
    secret: m[3],
    stderr: () => stderr,
    request,
    control,
    ipc,
    stop,
  };
}

// Playwright ends the browsers it launched when this process exits or gets a signal.
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// A fresh browser context on the host's page, with the bridge injected before the page's scripts run.
// `errors` collects console errors and uncaught page errors. `contextOptions` go to the browser context;
// `prepare(context)` runs before the page loads (routes, for instance).
export async function openPage(host, browser, { contextOptions, prepare } = {}) {
  const bridge = await host.request('/control/bridge.js');
  if (bridge.status !== 200) throw new Error(`bridge.js: HTTP ${bridge.status}`);
  // The page tells the back end its language: French, the product's own, unless a test asks for another.
  const context = await browser.newContext({ locale: 'fr-FR', ...contextOptions });
  context.setDefaultTimeout(WAIT);
  await context.addInitScript({ content: bridge.text });
  if (PAGE_DIST) await servePageFrom(context, host, PAGE_DIST);
  await prepare?.(context);
  const page = await context.newPage();
  const errors = [];
  const log = traceCalls(page);
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (e) => errors.push(`page: ${e.message}`));
  const opened = { page, host, log };
  openPages.add(opened);
  context.once('close', () => openPages.delete(opened));
  const response = await page.goto(host.base);
  return { page, context, errors, response };
}

// TOLVIX_PAGE_DIST=<folder of a Vite build of web/>: the page's files come from there instead of the host's embedded
// ones, so that two builds of the page can be compared on one host without building the host again.
const PAGE_DIST = process.env.TOLVIX_PAGE_DIST;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

async function servePageFrom(context, host, folder) {
  await context.route(
    (url) => url.origin === host.origin && !/^\/(ipc|control|events)(\/|$)/.test(url.pathname),
    async (route) => {
      const { pathname } = new URL(route.request().url());
      const file = join(folder, pathname === '/' ? 'index.html' : decodeURIComponent(pathname.slice(1)));
      if (!file.startsWith(folder) || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
      // The host's own headers (its security policy) stay; only the file changes.
      const response = await route.fetch({ url: host.base });
      const type = TYPES[extname(file)] ?? 'application/octet-stream';
      const headers = Object.fromEntries(Object.entries(response.headers()).filter(([k]) => !['content-length', 'content-encoding'].includes(k)));
      await route.fulfill({ status: 200, headers: { ...headers, 'content-type': type }, body: readFileSync(file) });
    },
  );
}

// The pages still open, so that a failed test can leave behind what each showed and heard.
const openPages = new Set();

// The page's console and its calls to the host, timed, with the start of each answer: enough to tell a call
// never answered from an answer the page did not apply.
function traceCalls(page) {
  const log = [];
  const at = () => new Date().toISOString().slice(11, 23);
  const cut = (text, n = 300) => (text.length > n ? `${text.slice(0, n)}…` : text);
  const ipc = (request) => {
    const m = /\/ipc\/([^?]+)$/.exec(request.url());
    if (!m) return null;
    const cmd = decodeURIComponent(m[1]);
    return cmd === 'doc_call' ? `doc_call ${cut(request.postData() ?? '', 120)}` : cmd;
  };
  page.on('console', (msg) => log.push(`${at()} console.${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (e) => log.push(`${at()} page error: ${e.stack ?? e.message}`));
  page.on('request', (r) => {
    const call = ipc(r);
    if (call) log.push(`${at()} -> ${call}`);
  });
  page.on('requestfinished', async (r) => {
    const call = ipc(r);
    if (!call) return;
    // The page may close before the body is read: the answer still counts as given.
    const body = await r
      .response()
      .then((res) => res?.text() ?? '')
      .catch(() => '(body gone)');
    log.push(`${at()} <- ${call}: ${cut(body)}`);
  });
  page.on('requestfailed', (r) => {
    const call = ipc(r);
    if (call) log.push(`${at()} x- ${call}: ${r.failure()?.errorText}`);
  });
  return log;
}

// Where a failed test leaves its evidence: the build's test output, beside the test host.
export const TEST_OUTPUT = process.env.TOLVIX_TEST_OUTPUT ?? join(dirname(dirname(TESTHOST)), 'test-output', 'browser');

// For each page still open: a screenshot, its console and calls, and its host's standard error and log files.
async function keepEvidence(testName) {
  const file = basename(process.argv[1] ?? 'test', '.test.mjs');
  const folder = join(TEST_OUTPUT, file, `${testName.replace(/[^\p{L}\p{N}]+/gu, '-').slice(0, 80)}-${Date.now()}`);
  let n = 0;
  for (const { page, host, log } of openPages) {
    const prefix = join(folder, `page${++n}`);
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: `${prefix}.png`, fullPage: true, timeout: 10_000 }).catch((e) => log.push(`screenshot: ${e.message}`));
    writeFileSync(`${prefix}-page.log`, `${log.join('\n')}\n`);
    writeFileSync(`${prefix}-host-stderr.log`, host.stderr());
    const logs = host.stateHome && join(host.stateHome, 'com.dravem.tolvix', 'logs');
    if (logs && existsSync(logs)) cpSync(logs, `${prefix}-host-logs`, { recursive: true });
  }
  if (n > 0) process.stderr.write(`evidence of the failed test kept in ${folder}\n`);
}

// Hooks of the file's root test reach every test in it; outside a test run there is no test to fail.
if (process.env.NODE_TEST_CONTEXT) {
  afterEach(async (t) => {
    if (t.passed === false) await keepEvidence(t.name).catch((e) => process.stderr.write(`no evidence kept: ${e.message}\n`));
  });
}

// A host, a browser and its page; stop() ends all three. With `browser` (one shared by a file's tests, the
// cheap way), the page gets its own context in it and stop() closes that context instead of the browser.
export async function start({ browser, ...options } = {}) {
  const host = await startHost(options);
  const ownBrowser = !browser;
  let opened;
  const end = async () => {
    if (ownBrowser) await browser?.close();
    else await opened?.context.close();
  };
  try {
    browser ??= await launchBrowser();
    opened = await openPage(host, browser);
    return {
      ...host,
      ...opened,
      browser,
      async stop() {
        await end();
        await host.stop();
      },
    };
  } catch (e) {
    await end().catch(() => {});
    await host.stop().catch(() => {});
    throw e;
  }
}

// Calls a command from the page through the injected host object; answers {ok, value} or {ok, error}.
export function invoke(page, cmd, args) {
  return page.evaluate(
    ([c, a]) =>
      window.__TOLVIX_HOST__.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    [cmd, args],
  );
}

// Listens to an event in the page, keeping its payloads in window.__heard[event], and waits until the host
// has answered the listen call: only then does the host know of the listener.
export async function listen(page, event) {
  await page.evaluate(async ([name, wait]) => {
    const listenCalls = () =>
      performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/ipc/event%3Alisten')).length;
    performance.setResourceTimingBufferSize(100_000);
    const before = listenCalls();
    window.__heard ??= {};
    window.__heard[name] = [];
    window.__TOLVIX_HOST__.listen(name, (payload) => window.__heard[name].push(payload));
    const end = Date.now() + wait;
    while (listenCalls() === before) {
      if (Date.now() > end) throw new Error(`the listen call for ${name} got no answer`);
      await new Promise((r) => setTimeout(r, 10));
    }
  }, [event, WAIT]);
}

// The payloads the page heard for the event, once there is at least one.
export async function heard(page, event) {
  await page.waitForFunction((name) => window.__heard?.[name]?.length > 0, event);
  return page.evaluate((name) => window.__heard[name], event);
}
