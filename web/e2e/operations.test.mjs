// Document operations called from the page through doc_call, on the real back end and real campaign files.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, start } from './harness.mjs';

// What the page's callOperation sends: the operation, its arguments and the service address it signs in with.
const operation = (page, cmd, args = {}) => invoke(page, 'doc_call', { cmd, args, apiUrl: 'https://api.dravem.com' });

describe('document operations from the page', () => {
  let app, dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'tolvix-ops-'));
    app = await start();
  });
  after(async () => {
    await app?.stop();
    await rm(dir, { recursive: true, force: true });
  });

  test('a new campaign, a row, its page of rows and a save', async () => {
    const created = await operation(app.page, 'doc_new', { sender: null });
    assert.equal(created.ok, true, created.error);
    assert.equal(created.value.fileName, 'Sans titre.tolvix');
    assert.equal(created.value.dirty, false);

    const added = await operation(app.page, 'row_add');
    assert.equal(added.ok, true, added.error);
    assert.equal(added.value.info.counts.total, 1);
    assert.equal(added.value.info.undo, "l'ajout d'un destinataire");
    const [id] = added.value.ids;

    const updated = await operation(app.page, 'row_update', { id, field: { kind: 'phone' }, value: '06 12 34 56 78' });
    assert.equal(updated.ok, true, updated.error);
    const rows = await operation(app.page, 'view_rows', { offset: 0, limit: 100 });
    assert.equal(rows.ok, true, rows.error);
    assert.equal(rows.value.length, 1);
    assert.equal(rows.value[0].msisdn, '33612345678');
    assert.equal(rows.value[0].state, 'ok');

    const path = join(dir, 'clients.tolvix');
    const saved = await operation(app.page, 'doc_save', { path });
    assert.equal(saved.ok, true, saved.error);
    assert.equal(saved.value.path, path);
    assert.equal(saved.value.dirty, false);
    assert.ok(existsSync(path));
  });

  test('refusals come back as the operation error', async () => {
    assert.deepEqual(await operation(app.page, 'doc_open '), { ok: false, error: 'Opération inconnue : doc_open ' });
    const bad = await operation(app.page, 'view_rows', { offset: 'x' });
    assert.equal(bad.ok, false);
    assert.match(bad.error, /^Paramètres invalides : /);
    const foreign = await invoke(app.page, 'doc_call', { cmd: 'api_user', args: {}, apiUrl: 'https://elsewhere.example' });
    assert.deepEqual(foreign, { ok: false, error: "Adresse de l'API invalide : https://elsewhere.example" });
  });
});
