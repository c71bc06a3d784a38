// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../bridge/fakeHost';

type Settings = typeof import('./index');
let settings: Settings;
const calls: [unknown, unknown][] = [];
let answer: (cmd: string) => unknown;

beforeEach(async () => {
  vi.resetModules();
  calls.length = 0;
  installFakeHost(async (_name, args) => {
    calls.push([args?.cmd, args?.args]);
    const value = answer(args?.cmd as string);
    if (value instanceof Error) throw value.message;
    return value;
  });
  settings = await import('./index');
});
afterEach(() => {
  removeFakeHost();
});

const state = (defaultSenders: Record<string, string>) => ({ options: { defaultSenders }, hasProxyPassword: false, logDir: null });

describe('settings client', () => {
  it('loads once unless forced, and keeps the cache when a load fails', async () => {
    answer = () => state({ 'u@h': 'SHOP' });
    expect(settings.cachedOptions()).toBeNull();
    await settings.loadOptions();
    await settings.loadOptions();
    expect(calls).toEqual([['options_get', {}]]);
    answer = () => new Error('Trousseau indisponible : x');
    await expect(settings.loadOptions(true)).rejects.toBe('Trousseau indisponible : x');
    expect(settings.cachedOptions()).toEqual({ defaultSenders: { 'u@h': 'SHOP' } });
  });

  it('replaces the cache with what a save answers', async () => {
    answer = (cmd) => (cmd === 'options_set' ? state({ 'u@h': 'NEW' }) : state({}));
    await settings.saveOptions({ startup: 'home' });
    expect(calls).toEqual([['options_set', { options: { startup: 'home' }, proxyPassword: null }]]);
    await expect(settings.defaultSenderFor('u@h')).resolves.toBe('NEW');
    answer = () => state({ 'u@h': 'ANOTHER' });
    await settings.setDefaultSender('u@h', null);
    expect(calls.at(-1)).toEqual(['default_sender_set', { account: 'u@h', sender: null }]);
    await expect(settings.defaultSenderFor('u@h')).resolves.toBe('ANOTHER');
  });

  it('gives no default sender when loading fails or none is stored', async () => {
    answer = () => new Error('boom');
    await expect(settings.defaultSenderFor('u@h')).resolves.toBeNull();
    answer = () => state({});
    await expect(settings.defaultSenderFor('u@h')).resolves.toBeNull();
  });
});
