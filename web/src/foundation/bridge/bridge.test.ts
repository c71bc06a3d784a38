// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageLanguage } from '../i18n';
import { callOperation, errorText, insideApp, invokeCommand, listenEvent } from './index';
import type { OperationName } from './operationNames.generated';

beforeEach(() => setPageLanguage('fr'));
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

describe('callOperation', () => {
  it('sends the operation, its arguments and the service address through doc_call', async () => {
    const invoke = vi.fn(async () => ({ fileName: 'a.tolvix' }));
    fakeHost(invoke);
    await expect(callOperation('doc_open', { path: '/a.tolvix' })).resolves.toEqual({ fileName: 'a.tolvix' });
    await callOperation('doc_info');
    expect(invoke.mock.calls).toEqual([
      ['doc_call', { cmd: 'doc_open', args: { path: '/a.tolvix' }, apiUrl: 'https://api.dravem.com' }],
      ['doc_call', { cmd: 'doc_info', args: {}, apiUrl: 'https://api.dravem.com' }],
    ]);
  });

  it('passes the back end refusal text on unchanged', async () => {
    fakeHost(() => Promise.reject('Opération inconnue : x'));
    await expect(callOperation('x' as OperationName)).rejects.toBe('Opération inconnue : x');
  });

  it('outside the application rejects with a text, without reaching any host', async () => {
    await expect(callOperation('doc_info')).rejects.toBe("Cette fonction nécessite l'application Tolvix.");
  });
});

describe('errorText', () => {
  it.each([
    ['Crédit insuffisant pour cet envoi.', 'Crédit insuffisant pour cet envoi.'],
    [new Error('boom'), 'boom'],
    [new TypeError('bad'), 'bad'],
    [{ message: 'from an object' }, 'from an object'],
    [{ message: 3 }, '[object Object]'],
    [42, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('turns %s into %s', (value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
