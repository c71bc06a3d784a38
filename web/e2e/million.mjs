// A campaign of many recipients for the grid's browser tests and benchmark: one row through the back end,
// so the file is a real campaign, and the rest by SQL on that file.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startHost } from './harness.mjs';

export const millionRows = 1_000_000;

export async function millionCampaign(folder, rows = millionRows) {
  const path = join(folder, 'million.tolvix');
  const host = await startHost({ dataHome: join(folder, 'bd'), stateHome: join(folder, 'bs'), args: ['--memory-credentials'] });
  const call = async (cmd, args = {}) => {
    const r = await host.ipc('doc_call', { cmd, args });
    if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
    return r.value;
  };
  try {
    const info = await call('doc_new', { sender: null });
    const { ids } = await call('row_add');
    await call('row_update', { id: ids[0], field: { kind: 'phone' }, value: '0600000001' });
    await call('row_update', { id: ids[0], field: { kind: 'column', id: info.columns[0].id }, value: 'Nom 1' });
    await call('doc_save_as', { path });
    await call('doc_close');
  } finally {
    await host.stop();
  }
  const sql = `WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows})
    INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at, c1)
    SELECT 'm' || i, '06' || printf('%08d', i), '336' || printf('%08d', i), 'FR', 1, 1,
           '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 'Nom ' || i FROM n;`;
  execFileSync('sqlite3', [path], { input: sql });
  return path;
}

