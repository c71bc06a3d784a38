// What a test file starts ends with it: however its process ends, and when a test of it never finishes.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { waitFor } from './account.mjs';

const CHILD = fileURLToPath(new URL('./leftovers.mjs', import.meta.url));

// Every live process below `root`, by its parent links in /proc; a zombie has ended.
function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state !== 'Z') parents.set(Number(name), Number(ppid));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, parent] of parents) {
      if (parent === pid) {
        found.push(child);
        walk(child);
      }
    }
  };
  walk(root);
  return found;
}

function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

const commandOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
  } catch {
    return '?';
  }
};

// Starts the child, waits for its "ready", and answers it with the processes it started by then.
async function startChild(args, env = {}) {
  // Without the runner's own variable, so that the child runs as a file of its own.
  const { NODE_TEST_CONTEXT, ...outer } = process.env;
  const child = spawn(process.execPath, args, { env: { ...outer, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  let ended = false;
  const exited = new Promise((resolve) =>
    child.once('exit', (code, signal) => {
      ended = true;
      resolve({ code, signal });
    }),
  );
  let out = '';
  child.stdout.setEncoding('utf8').on('data', (t) => (out += t));
  await waitFor(() => out.includes('ready') || ended, { timeout: 120_000, what: 'the child ready' });
  assert.match(out, /ready/, 'the child started everything');
  const started = descendants(child.pid);
  const commands = started.map(commandOf).join('\n');
  for (const name of ['tolvix-testhost', 'tolvix-fakes', 'dbus-daemon', 'gnome-keyring-daemon', 'chromium'])
    assert.ok(commands.includes(name), `${name} among:\n${commands}`);
  const ending = async () => {
    await waitFor(() => ended, { timeout: 60_000, what: 'the child ending' });
    return exited;
  };
  return { child, ending, started };
}

async function allEnd(pids) {
  await waitFor(() => pids.every((pid) => !alive(pid)), { timeout: 60_000, what: 'every process started by the child ending' }).catch(() => {
    throw new Error(`still running:\n${pids.filter(alive).map(commandOf).join('\n')}`);
  });
}

describe('cleanup', () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGKILL']) {
    test(`a file's process ended by ${signal} leaves nothing running`, async () => {
      const { child, ending, started } = await startChild([CHILD]);
      child.kill(signal);
      await ending();
      await allEnd(started);
    });
  }

  test('a file whose test never finishes ends after its timeout, and leaves nothing running', async () => {
    const { ending, started } = await startChild(['--test', '--test-force-exit', CHILD], { TOLVIX_LEFTOVERS_TEST: '1' });
    const { code } = await ending();
    assert.equal(code, 1, 'the runner reports the cancelled test');
    await allEnd(started);
  });
});
