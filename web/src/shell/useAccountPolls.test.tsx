// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ListStatus } from '../foundation/bridge/records';
import { backEnd } from './registry';
import { installTestHost, removeTestHost, type TestHost } from './testHost';
import { blocklistPeriod, useAccountPolls, userPeriod } from './useAccountPolls';

let host: TestHost;
const status = (error: string | null = null): ListStatus[] => [
  { kind: 'blacklist', count: 4, syncedAt: null, error },
  { kind: 'bouncelist', count: 1, syncedAt: null, error },
];

beforeEach(() => {
  vi.useFakeTimers();
  Object.assign(backEnd, { account: true });
  host = installTestHost(
    {},
    {
      api_user: () => ({ Credits: 10, CompanyName: 'Boulangerie' }),
      lists_status: () => status(),
      lists_sync: () => ({ done: true, status: status() }),
    },
  );
});

afterEach(() => {
  cleanup();
  Object.assign(backEnd, { account: false });
  removeTestHost();
  vi.useRealTimers();
});

const count = (cmd: string) => host.ops().filter((o) => o.cmd === cmd).length;

describe('the account polls', () => {
  it('read the user every five minutes and on focus, the blocklists every fifteen, each sync then marking the campaign', async () => {
    const apply = vi.fn(async () => {});
    const { result, unmount } = renderHook(() => useAccountPolls('TOL-1@api', apply));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect([count('api_user'), count('lists_sync'), apply.mock.calls.length]).toEqual([1, 1, 1]);
    expect(result.current.user?.CompanyName).toBe('Boulangerie');
    expect(result.current.blocklists).toEqual(status());

    await act(() => vi.advanceTimersByTimeAsync(userPeriod));
    act(() => window.dispatchEvent(new Event('focus')));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(count('api_user')).toBe(3);
    await act(() => vi.advanceTimersByTimeAsync(blocklistPeriod - userPeriod));
    expect([count('lists_sync'), apply.mock.calls.length]).toEqual([2, 2]);

    const before = [count('api_user'), count('lists_sync')];
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(blocklistPeriod));
    act(() => window.dispatchEvent(new Event('focus')));
    expect([count('api_user'), count('lists_sync')]).toEqual(before);
  });

  it('keep the last counts marked with the error of a failed sync, and the user error apart', async () => {
    host.op('lists_sync', () => Promise.reject('Serveur injoignable'));
    host.op('api_user', () => Promise.reject('Compte introuvable'));
    const { result } = renderHook(() => useAccountPolls('TOL-1@api', async () => {}));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.blocklists).toEqual(status('Serveur injoignable'));
    expect([result.current.user, result.current.userError]).toEqual([null, 'Compte introuvable']);
  });

  it('show the answer to the latest request, whichever arrives last', async () => {
    const stale: ListStatus[] = [
      { kind: 'blacklist', count: 0, syncedAt: null, error: null },
      { kind: 'bouncelist', count: 0, syncedAt: null, error: null },
    ];
    const late = (value: unknown, ms: number) => () => new Promise((done) => setTimeout(() => done(value), ms));
    // The status asked first answers last, then the dialog's own answer comes before a slow sync's.
    host.op('lists_status', late(stale, 1500));
    const { result } = renderHook(() => useAccountPolls('TOL-1@api', async () => {}));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(result.current.blocklists).toEqual(status());

    host.op('lists_sync', late({ done: true, status: stale }, 1500));
    await act(() => vi.advanceTimersByTimeAsync(blocklistPeriod - 2000));
    const fromDialog = status('Serveur injoignable');
    act(() => result.current.setBlocklists(fromDialog));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(result.current.blocklists).toEqual(fromDialog);
  });

  it('ask nothing of the account before its work is built', async () => {
    Object.assign(backEnd, { account: false });
    renderHook(() => useAccountPolls('TOL-1@api', async () => {}));
    await act(() => vi.advanceTimersByTimeAsync(userPeriod));
    act(() => window.dispatchEvent(new Event('focus')));
    expect(count('api_user')).toBe(0);
  });
});
