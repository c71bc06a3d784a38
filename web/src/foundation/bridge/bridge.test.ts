// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { insideApp, invokeCommand, listenEvent } from './index';

afterEach(() => {
  delete window.__TOLVIX_HOST__;
});

function fakeHost(invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>) {
  const unlisten = vi.fn();
  const listen = vi.fn(() => unlisten);
  window.__TOLVIX_HOST__ = { invoke, listen };
  return { listen, unlisten };
}

describe('bridge', () => {
  it('passes calls and results through the host', async () => {
    const invoke = vi.fn(async () => ['/a.tolvix']);
    fakeHost(invoke);
    expect(insideApp()).toBe(true);
    await expect(invokeCommand('launch_take')).resolves.toEqual(['/a.tolvix']);
    expect(invoke).toHaveBeenCalledWith('launch_take', {});
  });

  it.each([
    ['a text as it stands', 'Command doc_call not allowed by ACL', 'Command doc_call not allowed by ACL'],
    ['anything else as a text', new Error('boom'), 'Error: boom'],
    ['a number as a text', 42, '42'],
  ])('rejects with %s', async (_, thrown, expected) => {
    fakeHost(() => Promise.reject(thrown));
    await expect(invokeCommand('doc_call', { cmd: 'doc_info' })).rejects.toBe(expected);
  });

  it('refuses outside the application', async () => {
    expect(insideApp()).toBe(false);
    await expect(invokeCommand('launch_take')).rejects.toBe("Cette fonction nécessite l'application Tolvix.");
    expect(() => listenEvent('launch-files', () => {})()).not.toThrow();
  });

  it('listens and unlistens through the host', () => {
    const { listen, unlisten } = fakeHost(async () => null);
    const handler = () => {};
    const stop = listenEvent('launch-files', handler);
    expect(listen).toHaveBeenCalledWith('launch-files', handler);
    stop();
    expect(unlisten).toHaveBeenCalledOnce();
  });
});
