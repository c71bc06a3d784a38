// A campaign of a million recipients, written straight into the campaign file: the grid reaches its last
// row although browsers cap an element's height, and a fling through cached pages is drawn from the cache alone.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { authorizeInBrowser, ribbon, startApp, startFakes, waitFor } from './account.mjs';
import { millionCampaign, millionRows } from './million.mjs';

describe('a million recipients', () => {
  let fakes, work, app;

  before(async () => {
    fakes = await startFakes();
    work = mkdtempSync(join(tmpdir(), 'tolvix-million-'));
    const path = await millionCampaign(work);
    app = await startApp({ fakes, dataHome: join(work, 'd'), stateHome: join(work, 's'), files: [path] });
    await app.page.getByRole('button', { name: 'Se connecter avec mon compte Dravem' }).click();
    await authorizeInBrowser(app, fakes);
    await ribbon(app.page).waitFor();
    await app.page.locator('.g-body .g-line[data-id][aria-rowindex="1"]').waitFor();
  });
  after(async () => {
    await app?.stop();
    await fakes?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('scrolling to the end reaches the last row inside a capped container', async () => {
    const grid = app.page.locator('.grid-scroll');
    const height = await grid.evaluate((el) => el.scrollHeight);
    assert.ok(height < 33_000_000, `container height ${height}`);
    await grid.evaluate((el) => (el.scrollTop = el.scrollHeight));
    const last = app.page.locator(`.g-body .g-line[data-id][aria-rowindex="${millionRows}"]`);
    await last.waitFor();
    assert.match(await last.innerText(), /06 ?99 ?99 ?99 ?99|0699999999|1\s?000\s?000/);
    const box = await last.boundingBox();
    const frame = await grid.boundingBox();
    assert.ok(box.y + box.height <= frame.y + frame.height + 1, 'the last row is fully visible');
    // Halfway down, the rows drawn are those of the middle of the list.
    await grid.evaluate((el) => (el.scrollTop = (el.scrollHeight - el.clientHeight) / 2));
    await waitFor(async () => {
      const index = Number(await app.page.locator('.g-body .g-line').first().getAttribute('aria-rowindex'));
      return Math.abs(index - millionRows / 2) < 100;
    }, { what: 'the middle rows' });
  });

  test('a fling through cached pages fetches no page it shows and draws every frame from the cache', async () => {
    const grid = app.page.locator('.grid-scroll');
    // Cache every page the fling will cross (60 frames of 1,200 px), then fling through them.
    for (let top = 0; top <= 72_000 + 1200; top += 1200) {
      // The grid learns of the new position from the scroll event; until it has drawn it, the rows on screen
      // are those of the last position and would pass for cached.
      await grid.evaluate(
        (el, t) =>
          new Promise((resolve) => {
            const settle = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
            const from = el.scrollTop;
            el.addEventListener('scroll', settle, { once: true });
            el.scrollTop = t;
            if (el.scrollTop === from) {
              el.removeEventListener('scroll', settle);
              settle();
            }
          }),
        top,
      );
      await waitFor(async () => (await app.page.locator('.g-body .g-line.placeholder').count()) === 0, { what: `rows at ${top}` });
    }
    // How long a frame takes depends on the machine; what the cache spares does not. The grid may fetch
    // ahead of the fling, never a page that the fling shows.
    const asked = [];
    const record = (req) => {
      const body = JSON.parse(req.url().endsWith('/ipc/doc_call') ? req.postData() || '{}' : '{}');
      if (body.cmd === 'view_rows') asked.push(body.args.offset);
    };
    app.page.on('request', record);
    const frames = await grid.evaluate(
      (el) =>
        new Promise((resolve) => {
          const seen = [];
          el.scrollTop = 0;
          let frame = 0;
          const step = () => {
            const lines = [...el.querySelectorAll('.g-body .g-line')];
            seen.push({ placeholders: lines.filter((l) => l.classList.contains('placeholder')).length, last: Math.max(...lines.map((l) => Number(l.getAttribute('aria-rowindex')))) });
            if (++frame >= 60) return resolve(seen);
            el.scrollTop += 1200;
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
    );
    app.page.off('request', record);
    const shown = Math.max(...frames.map((f) => f.last));
    // The page under the fling's last frame may be fetched again as it comes to rest; none it crossed.
    assert.deepEqual(asked.filter((offset) => offset + 100 <= shown), [], `rows shown up to ${shown}`);
    assert.deepEqual(frames.filter((f) => f.placeholders > 0), []);
  });
});
