// Timed runs of the recipient grid through the real channel (run by hand: node e2e/recipients.bench.mjs):
// a header press that re-sorts a 100,000-row view until the grid's first repaint with the new order, and a
// page fetch at offset 900,000 of a sorted 1,000,000-row view. Each prints its median over 20 runs.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost } from './harness.mjs';
import { authorizeInBrowser, ribbon, startApp, startFakes } from './account.mjs';
import { millionCampaign } from './million.mjs';

const runs = 20;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;

const work = mkdtempSync(join(tmpdir(), 'tolvix-grid-bench-'));
const fakes = await startFakes();
try {
  // 1. Sort of a 100,000-row view, from the press to the first frame drawn with the new order.
  const small = await millionCampaign(join(work), 100_000);
  const app = await startApp({ fakes, dataHome: join(work, 'd'), stateHome: join(work, 's'), files: [small] });
  try {
    await app.page.getByRole('button', { name: 'Se connecter avec mon compte Dravem' }).click();
    await authorizeInBrowser(app, fakes);
    await ribbon(app.page).waitFor({ timeout: 15_000 });
    await app.page.locator('.g-body .g-line[data-id][aria-rowindex="1"]').waitFor({ timeout: 30_000 });
    const header = app.page.locator('.gh-cell', { hasText: /^Nom$/ });
    const box = await header.boundingBox();
    const times = [];
    for (let i = 0; i < runs; i++) {
      // Let the previous sort's pages all arrive, and keep the presses apart from a double-click.
      await new Promise((r) => setTimeout(r, 600));
      // Armed in the page before the press, read back after it.
      await app.page.evaluate(() => {
        const body = document.querySelector('.g-body');
        const signature = () => [...body.querySelectorAll('.g-line[data-id]')].slice(0, 3).map((l) => l.dataset.id).join();
        const before = signature();
        let t0 = null;
        window.__sortRepaint = new Promise((resolve) => {
          window.addEventListener('mousedown', () => (t0 = performance.now()), { capture: true, once: true });
          const observer = new MutationObserver(() => {
            if (t0 === null || signature() === before) return;
            observer.disconnect();
            requestAnimationFrame(() => resolve(performance.now() - t0));
          });
          observer.observe(body, { childList: true, subtree: true, characterData: true, attributes: true });
        });
      });
      const armed = app.page.evaluate(() => window.__sortRepaint);
      await app.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      times.push(await Promise.race([armed, new Promise((_, fail) => setTimeout(() => fail(new Error(`run ${i}: no repaint`)), 30_000))]));
    }
    console.log(`sort of a 100,000-row view to the first repaint: median ${ms(median(times))} (min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))}) over ${runs}`);
  } finally {
    await app.stop();
  }

  // 2. A page fetch deep in a sorted million-row view, over the test host's channel.
  const bigFolder = join(work, 'big');
  await mkdirp(bigFolder);
  const big = await millionCampaign(bigFolder);
  const host = await startHost({ dataHome: join(work, 'hd'), stateHome: join(work, 'hs'), args: ['--memory-credentials'] });
  try {
    const call = async (cmd, args = {}) => {
      const r = await host.ipc('doc_call', { cmd, args });
      if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
      return r.value;
    };
    const info = await call('doc_open', { path: big });
    const t = performance.now();
    await call('view_set', { spec: { search: '', state: null, highlight: null, sortBy: `c${info.columns[0].id}`, sortAsc: false, finder: null } });
    const sortTime = performance.now() - t;
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      const rows = await call('view_rows', { offset: 900_000, limit: 100 });
      times.push(performance.now() - t0);
      if (rows.length !== 100) throw new Error(`${rows.length} rows`);
    }
    console.log(`sort of the 1,000,000-row view (view_set): ${ms(sortTime)}`);
    console.log(`page fetch at offset 900,000 of the sorted 1,000,000-row view: median ${ms(median(times))} (min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))}) over ${runs}`);
    await call('doc_close');
  } finally {
    await host.stop();
  }
} finally {
  await fakes.stop();
  rmSync(work, { recursive: true, force: true });
}

function mkdirp(folder) {
  return import('node:fs').then(({ mkdirSync }) => mkdirSync(folder, { recursive: true }));
}
