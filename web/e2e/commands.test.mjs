// The application's commands called from the page: launch files, the permission check, argument
// refusals and opening addresses with the system.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { heard, invoke, listen, start } from './harness.mjs';

describe('launch files', () => {
  let app, dir, later;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'tolvix-launch-'));
    later = await mkdtemp(join(tmpdir(), 'tolvix-later-'));
    for (const name of ['a.tolvix', 'B.SMS', 'notes.txt']) await writeFile(join(dir, name), '');
    await mkdir(join(dir, 'folder.tolvix'));
    await writeFile(join(later, 'c.tolvix'), '');
    // An absolute path, a relative one (against the host's working folder), and three that must be dropped.
    const args = [join(dir, 'a.tolvix'), 'B.SMS', 'notes.txt', join(dir, 'missing.tolvix'), 'folder.tolvix'];
    app = await start({ args, cwd: dir });
  });
  after(async () => {
    await app?.stop();
    await rm(dir, { recursive: true, force: true });
    await rm(later, { recursive: true, force: true });
  });

  test('the page takes the campaign files of the command line once', async () => {
    assert.deepEqual(await invoke(app.page, 'launch_take'), { ok: true, value: [join(dir, 'a.tolvix'), join(dir, 'B.SMS')] });
    assert.deepEqual(await invoke(app.page, 'launch_take'), { ok: true, value: [] });
  });

  test('a second launch tells the listening page and brings the window forward', async () => {
    const before = await app.control('state');
    await listen(app.page, 'launch-files');
    assert.deepEqual(await app.control('second-launch', { args: ['c.tolvix', 'nothing.tolvix'], cwd: later }), {});
    assert.deepEqual(await heard(app.page, 'launch-files'), [null]);
    assert.deepEqual(await invoke(app.page, 'launch_take'), { ok: true, value: [join(later, 'c.tolvix')] });
    const after = await app.control('state');
    assert.equal(after.focused, before.focused + 1);
    assert.equal(after.unminimized, before.unminimized + 1);
  });
});

describe('commands', () => {
  let app;
  before(async () => {
    app = await start();
  });
  after(() => app?.stop());

  test('commands outside the grant are refused, granted ones answer', async () => {
    const cases = [
      ['dialog:confirm', 'Command dialog:confirm not allowed by ACL'],
      ['window:minimize', 'Command window:minimize not allowed by ACL'],
      ['nope', 'Command nope not allowed by ACL'],
      ['Launch_take', 'Command Launch_take not allowed by ACL'],
      ['rollback_start', "L'ancienne version n'était pas installée sur ce poste."],
      ['doc_call', 'invalid args `cmd` for command `doc_call`: missing required key'],
    ];
    for (const [cmd, error] of cases) assert.deepEqual(await invoke(app.page, cmd, {}), { ok: false, error }, cmd);
    // A build without updates yet is news for the page, not a failure.
    assert.deepEqual(await invoke(app.page, 'update_check', {}), {
      ok: true,
      value: { notice: 'Les mises à jour automatiques ne sont pas encore en place pour cette version.' },
    });
  });

  test('dev_log writes the message, and refuses a call without one with the argument text', async () => {
    const refused = await invoke(app.page, 'dev_log', {});
    assert.deepEqual(refused, { ok: false, error: 'invalid args `message` for command `dev_log`: missing required key' });
    assert.deepEqual(await invoke(app.page, 'dev_log', { message: 42 }), {
      ok: false,
      error: 'invalid args `message` for command `dev_log`: expected a string',
    });
    assert.doesNotMatch(app.stderr(), /\[webview\]/);
    assert.deepEqual(await invoke(app.page, 'dev_log', { message: 'from the page' }), { ok: true, value: null });
    assert.match(app.stderr(), /^\[webview\] from the page$/m);
  });

  test('the opener takes web and mail addresses only', async () => {
    const refused = await invoke(app.page, 'opener:open_url', { url: 'file:///etc/passwd' });
    assert.deepEqual(refused, { ok: false, error: 'Not allowed to open url file:///etc/passwd' });
    for (const url of ['HTTPS://example.com/x', 'mailto:a@b.c'])
      assert.deepEqual(await invoke(app.page, 'opener:open_url', { url }), { ok: true, value: null }, url);
    assert.deepEqual(await app.control('opened'), { urls: ['HTTPS://example.com/x', 'mailto:a@b.c'], revealed: [] });
  });
});
