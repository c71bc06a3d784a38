// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../foundation/bridge/fakeHost';
import { docApi } from '../../foundation/bridge/operations';
import type { RecipientRow } from '../../foundation/bridge/records';
import { emptyFinder } from '../../foundation/labels';
import { CommitChain, PendingEdits } from './edits';
import { FinderEcho, FinderQueue } from './finderSync';
import { PageCache } from './pageCache';
import { ReplaceCounter, type CountState } from './replaceCount';
import { scrollMap, scrollToShow, visibleRows, rowHeight } from './scrollMap';
import { nextSort, pressRow, type Selection } from './selection';
import { TypeAheadBuffer } from './typeAhead';

const row = (id: number, phone = '', values: string[] = []): RecipientRow => ({
  id,
  phone,
  state: 'ok',
  highlight: null,
  msisdn: '',
  sentAt: null,
  sentMarkedAt: null,
  country: '',
  display: '',
  problem: null,
  values,
});

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

// A fake back end for view_rows whose answers the test releases one by one.
function fakeRows(viewLen: number) {
  const asked: { offset: number; limit: number; answer: Deferred<RecipientRow[]> }[] = [];
  installFakeHost(async (name, args) => {
    expect(name).toBe('doc_call');
    const { cmd, args: a } = args as { cmd: string; args: { offset: number; limit: number } };
    expect(cmd).toBe('view_rows');
    const answer = deferred<RecipientRow[]>();
    asked.push({ ...a, answer });
    return answer.promise;
  });
  const release = (i: number, tag = '') => {
    const { offset, limit } = asked[i];
    const rows = [];
    for (let k = offset; k < Math.min(viewLen, offset + limit); k++) rows.push(row(k + 1, `${tag}${k}`));
    asked[i].answer.resolve(rows);
  };
  return { asked, release };
}

afterEach(() => removeFakeHost());

describe('the page cache', () => {
  it('fetches the pages of a 250-row view only as they come into view, once each', async () => {
    const back = fakeRows(250);
    const cache = new PageCache(docApi.rows);
    cache.ensure(1, 0, 40);
    cache.ensure(1, 0, 40);
    expect(back.asked.map((a) => [a.offset, a.limit])).toEqual([[0, 100]]);
    cache.ensure(1, 80, 130);
    cache.ensure(1, 200, 250);
    expect(back.asked.map((a) => a.offset)).toEqual([0, 100, 200]);
    back.release(2);
    await flush();
    expect(cache.row(249)?.phone).toBe('249');
    expect(cache.row(250)).toBeUndefined();
    expect(cache.row(5)).toBeUndefined();
  });

  it('keeps the previous version on screen until every new page is in, and ignores answers for an older one', async () => {
    const back = fakeRows(300);
    const changes = vi.fn();
    const cache = new PageCache(docApi.rows, { onChange: changes });
    cache.ensure(1, 0, 150);
    back.release(0, 'old');
    back.release(1, 'old');
    await flush();
    cache.ensure(2, 0, 150);
    expect(back.asked.map((a) => a.offset)).toEqual([0, 100, 0, 100]);
    expect(cache.row(3)?.phone).toBe('old3');
    back.release(2, 'new');
    await flush();
    expect(cache.row(3)?.phone).toBe('new3');
    expect(cache.row(103)?.phone).toBe('old103');
    expect(cache.hasFallback()).toBe(true);
    back.release(3, 'new');
    await flush();
    expect(cache.row(103)?.phone).toBe('new103');
    expect(cache.hasFallback()).toBe(false);

    // A version that changes again before its first page keeps the last pages that were drawn.
    cache.ensure(3, 0, 50);
    cache.ensure(4, 0, 50);
    expect(cache.row(7)?.phone).toBe('new7');
    back.release(4, 'stale');
    await flush();
    expect(cache.currentRow(7)).toBeUndefined();
    back.release(5, 'v4');
    await flush();
    expect(cache.row(7)?.phone).toBe('v4' + 7);
  });

  it('reports a failed page and asks for it again when next needed', async () => {
    const back = fakeRows(100);
    const errors: unknown[] = [];
    const cache = new PageCache(docApi.rows, { onError: (e) => errors.push(e) });
    cache.ensure(1, 0, 10);
    back.asked[0].answer.reject('Aucune campagne ouverte.');
    await flush();
    expect(errors).toEqual(['Aucune campagne ouverte.']);
    cache.ensure(1, 0, 10);
    expect(back.asked).toHaveLength(2);
  });
});

describe('pending edits and the commit chain', () => {
  it('sends commits strictly one after another, a failure not stopping the next', async () => {
    const chain = new CommitChain();
    const log: string[] = [];
    const first = deferred<void>();
    chain.append(async () => {
      log.push('phone start');
      await first.promise;
      log.push('phone end');
    });
    chain.append(async () => {
      log.push('name start');
      throw 'Ce destinataire n\'existe plus.';
    });
    chain.append(async () => log.push('third'));
    await flush();
    expect(log).toEqual(['phone start']);
    first.resolve();
    await chain.idle();
    expect(log).toEqual(['phone start', 'phone end', 'name start', 'third']);
  });

  it('drops an edit once the fetched rows show it, and only then', () => {
    const edits = new PendingEdits();
    edits.set(1, 'phone', '0612345678');
    edits.set(1, 7, 'Dupont');
    edits.set(2, 9, '');
    edits.settle([row(1, '0612345678', ['Martin', ''])], [7, 9]);
    expect(edits.get(1, 'phone')).toBeUndefined();
    expect(edits.get(1, 7)).toBe('Dupont');
    edits.settle([row(1, '', ['Dupont']), row(2, '', [])], [7, 9]);
    expect(edits.size).toBe(0);
    edits.set(3, 'phone', 'b');
    edits.clear(3, 'phone', 'a');
    expect(edits.get(3, 'phone')).toBe('b');
  });
});

describe('the type-ahead buffer', () => {
  const press = (key: string, init: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init });
    document.body.dispatchEvent(e);
    return e;
  };
  let buffer: TypeAheadBuffer;
  beforeEach(() => {
    vi.useFakeTimers();
    buffer = new TypeAheadBuffer(window);
  });
  afterEach(() => {
    buffer.stop();
    vi.useRealTimers();
  });

  it('keeps what is typed before the editor shows, up to a Tab, and the rest for the next field', () => {
    const later = vi.fn();
    window.addEventListener('keydown', later);
    buffer.start();
    for (const k of '06123x') press(k);
    press('Backspace');
    expect(press('Tab').defaultPrevented).toBe(true);
    for (const k of 'Dupont') press(k);
    press('c', { ctrlKey: true });
    expect(later).toHaveBeenCalledTimes(1);
    expect(buffer.take()).toEqual({ text: '06123', move: 'next' });
    expect(buffer.take()).toEqual({ text: 'Dupont', move: null });
    expect(buffer.active).toBe(false);
    window.removeEventListener('keydown', later);
  });

  it('stops at once on a move down and 1.5 s after a field move', () => {
    buffer.start();
    press('1');
    press('Enter');
    expect(buffer.take()).toEqual({ text: '1', move: 'down' });
    expect(buffer.active).toBe(false);
    buffer.start();
    press('Tab', { shiftKey: true });
    expect(buffer.take()).toEqual({ text: '', move: 'previous' });
    expect(buffer.active).toBe(true);
    vi.advanceTimersByTime(1500);
    expect(buffer.active).toBe(false);
    expect(press('a').defaultPrevented).toBe(false);
  });
});

describe('selection by mouse and the sort cycle', () => {
  const ids = vi.fn(async (offset: number, limit: number) => Array.from({ length: limit }, (_, i) => 100 + offset + i));
  const some: Selection = { all: false, ids: [7] };
  it.each([
    ['a plain press selects the row alone', some, 2, { index: 5, id: 105, shift: false, toggle: false }, [105], 5],
    ['Shift takes the range from the cursor', some, 2, { index: 5, id: 105, shift: true, toggle: false }, [102, 103, 104, 105], 2],
    ['Shift+Ctrl adds the range', some, 6, { index: 4, id: 104, shift: true, toggle: true }, [7, 104, 105, 106], 6],
    ['Shift without a cursor is a plain press', some, null, { index: 3, id: 103, shift: true, toggle: false }, [103], 3],
    ['Ctrl toggles a row in', some, 1, { index: 3, id: 103, shift: false, toggle: true }, [7, 103], 3],
    ['Ctrl toggles a row out', { all: false, ids: [7, 103] }, 1, { index: 3, id: 103, shift: false, toggle: true }, [7], 3],
    ['Ctrl when everything is selected leaves that row', { all: true, ids: [] }, 1, { index: 3, id: 103, shift: false, toggle: true }, [103], 3],
  ])('%s', async (_name, selection, cursor, press, expected, expectedCursor) => {
    const out = await pressRow(selection as Selection, cursor as number | null, press, ids);
    expect(out.selection).toEqual({ all: false, ids: expected });
    expect(out.cursor).toBe(expectedCursor);
  });

  it('cycles ascending, descending, none', () => {
    let s = { sortBy: 'phone' as string | null, sortAsc: true };
    s = nextSort(s, 'c3');
    expect(s).toEqual({ sortBy: 'c3', sortAsc: true });
    s = nextSort(s, 'c3');
    expect(s).toEqual({ sortBy: 'c3', sortAsc: false });
    expect(nextSort(s, 'c3')).toEqual({ sortBy: null, sortAsc: true });
  });
});

describe('scroll positions of very long lists', () => {
  it('keeps exact pixels below the cap', () => {
    const map = scrollMap(1000, 400);
    expect(map.height).toBe(24_000);
    expect(visibleRows(map, 1000, 2400, 400)).toEqual({ first: 88, end: 129, firstTop: 88 * rowHeight });
  });

  it('caps the height above it and still reaches the last row', () => {
    const viewLen = 1_000_000;
    const h = 600;
    const map = scrollMap(viewLen, h - 26);
    expect(map.height).toBeLessThan(33_000_000);
    const end = visibleRows(map, viewLen, map.height - (h - 26), h - 26);
    expect(end.end).toBe(viewLen);
    const lastTop = end.firstTop + (viewLen - 1 - end.first) * rowHeight;
    expect(lastTop + rowHeight).toBeLessThanOrEqual(map.height);
    expect(lastTop + rowHeight).toBeCloseTo(map.height, 3);
    // Scrolling a row into view puts it on screen.
    const s = scrollToShow(map, 600_000, 0, h)!;
    const shown = visibleRows(map, viewLen, s, h - 26);
    expect(shown.first).toBeLessThanOrEqual(600_000);
    expect(shown.end).toBeGreaterThan(600_000);
    const top = shown.firstTop + (600_000 - shown.first) * rowHeight;
    expect(top).toBeGreaterThanOrEqual(s - 0.01);
    expect(top + rowHeight).toBeLessThanOrEqual(s + h - 26 + 0.01);
  });
});

describe('the replace count', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('drops a count answered for older criteria and allows applying only once the current one is in', async () => {
    const states: CountState[] = [];
    const counter = new ReplaceCounter((s) => states.push(s));
    const old = deferred<{ cells: number; rows: number }>();
    const fresh = deferred<{ cells: number; rows: number }>();
    counter.change(true, () => old.promise);
    await vi.advanceTimersByTimeAsync(250);
    counter.change(true, () => fresh.promise);
    old.resolve({ cells: 9, rows: 9 });
    await vi.advanceTimersByTimeAsync(0);
    expect(counter.state.status).toBe('waiting');
    expect(counter.canApply()).toBe(false);
    await vi.advanceTimersByTimeAsync(250);
    fresh.resolve({ cells: 2, rows: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(counter.state).toMatchObject({ status: 'counted', report: { cells: 2, rows: 1 } });
    expect(counter.canApply()).toBe(true);
    expect(states.some((s) => s.status === 'counted' && s.report.cells === 9)).toBe(false);
    counter.change(true, () => Promise.resolve({ cells: 0, rows: 0 }));
    await vi.advanceTimersByTimeAsync(250);
    expect(counter.canApply()).toBe(false);
    counter.change(false, () => Promise.reject('never'));
    expect(counter.state.status).toBe('inactive');
  });
});

describe('the search pane finder', () => {
  it('takes its own sends back as echoes and a foreign finder as new', () => {
    const echo = new FinderEcho(null);
    const typed = { ...emptyFinder, text: 'dup' };
    echo.sending(typed);
    expect(echo.received(typed)).toBe(true);
    const cleared = { ...emptyFinder };
    echo.sending(cleared);
    expect(echo.received(null)).toBe(true);
    expect(echo.received({ ...emptyFinder, states: ['invalid'] })).toBe(false);
  });

  it('sends one finder at a time and only the latest waiting one', async () => {
    const calls: (string | null)[] = [];
    const gate = deferred<void>();
    const queue = new FinderQueue(async (f) => {
      calls.push(f ? f.text : null);
      if (calls.length === 1) await gate.promise;
    });
    queue.push({ ...emptyFinder, text: 'a' });
    queue.push({ ...emptyFinder, text: 'ab' });
    queue.push({ ...emptyFinder, text: '' });
    expect(calls).toEqual(['a']);
    gate.resolve();
    await flush();
    expect(calls).toEqual(['a', null]);
  });
});
