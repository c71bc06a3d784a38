import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { whileWorking, type RunBusy } from './working';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A busy text shown while a step runs, as the shell's runBusy does it.
function fakeShell() {
  const shown: (string | null)[] = [];
  const runBusy: RunBusy = async (text, step) => {
    shown.push(text);
    try {
      return await step();
    } finally {
      shown.push(null);
    }
  };
  return { shown, runBusy };
}

describe('whileWorking', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the busy text only for a call still running after the delay, until it ends', async () => {
    const shell = fakeShell();
    const slow = deferred<string>();
    const result = whileWorking(shell.runBusy, 'Annulation…', () => slow.promise);
    await vi.advanceTimersByTimeAsync(299);
    expect(shell.shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.shown).toEqual(['Annulation…']);
    slow.resolve('fait');
    await expect(result).resolves.toBe('fait');
    await vi.runAllTimersAsync();
    expect(shell.shown).toEqual(['Annulation…', null]);
  });

  it('shows nothing for a quick call and hands a failure to the caller alone', async () => {
    const shell = fakeShell();
    await expect(whileWorking(shell.runBusy, 'Tri…', async () => 1)).resolves.toBe(1);
    const failing = deferred<number>();
    const result = whileWorking(shell.runBusy, 'Suppression…', () => failing.promise);
    await vi.advanceTimersByTimeAsync(500);
    failing.reject(new Error('refusé'));
    await expect(result).rejects.toThrow('refusé');
    await vi.runAllTimersAsync();
    expect(shell.shown).toEqual(['Suppression…', null]);
  });
});
