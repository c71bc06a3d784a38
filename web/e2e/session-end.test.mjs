// A logout, a shutdown or a terminal ends the program with a signal: the open campaign is closed as the page
// would close it, and only unsaved changes stay behind, for the recovery at the next start.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startHost } from './harness.mjs';

describe('a signal ends the session like a close', () => {
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'tolvix-session-end-'));
  });
  after(async () => {
    await rm(dir, { recursive: true, force: true });
  });

  const cases = [
    { signal: 'SIGTERM', unsaved: false },
    { signal: 'SIGTERM', unsaved: true },
    { signal: 'SIGINT', unsaved: false },
    { signal: 'SIGHUP', unsaved: true },
  ];
  for (const { signal, unsaved } of cases) {
    test(`${signal} with ${unsaved ? 'unsaved changes' : 'nothing unsaved'}`, async () => {
      const name = `${signal}-${unsaved ? 'unsaved' : 'saved'}`;
      const dataHome = join(dir, name);
      const work = join(dataHome, 'com.dravem.tolvix', 'work');
      const file = join(dir, `${name}.tolvix`);
      const lock = join(dir, `.~lock.${name}.tolvix#`);
      const host = await startHost({ dataHome, stateHome: join(dir, `${name}-state`) });
      const call = async (cmd, args = {}) => {
        const r = await host.ipc('doc_call', { cmd, args });
        assert.equal(r.ok, true, `${cmd}: ${r.error}`);
        return r.value;
      };
      await call('doc_new');
      await call('row_add');
      await call('doc_save', { path: file });
      if (unsaved) await call('row_add');
      assert.equal((await call('doc_info')).dirty, unsaved);
      assert.ok(existsSync(lock));
      assert.equal(readdirSync(work).filter((n) => n.endsWith('.db')).length, 1);

      process.kill(host.pid, signal);
      await host.stop();

      assert.equal(existsSync(lock), false, 'the lock file stays');
      const left = readdirSync(work).sort();
      if (!unsaved) {
        assert.deepEqual(left, []);
        return;
      }
      assert.deepEqual(left.map((n) => n.replace(/^d[a-z0-9]{20}\./, '')), ['db', 'json']);
      // What stays is offered at the next start, with the unsaved row.
      const next = await startHost({ dataHome, stateHome: join(dir, `${name}-state`) });
      try {
        const r = await next.ipc('doc_call', { cmd: 'work_orphans', args: {} });
        assert.equal(r.ok, true, r.error);
        assert.equal(r.value.length, 1);
        assert.equal(r.value[0].fileName, `${name}.tolvix`);
        assert.equal(r.value[0].rows, 2);
      } finally {
        await next.stop();
      }
    });
  }
});
