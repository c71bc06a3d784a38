import { describe, expect, it } from 'vitest';
import { diagnosisReport, passwordToSend, proxyKey, readMonths, readPort, type ProxyRecord } from './model';

const proxy = (change: Partial<ProxyRecord> = {}): ProxyRecord => ({
  mode: 'manual',
  kind: 'http',
  host: 'proxy.lan',
  port: 3128,
  auth: true,
  username: 'alice',
  ...change,
});

describe('the proxy password a save sends', () => {
  it.each([
    ['manual with authentication, typed', proxy(), 'neuf', true, 'neuf'],
    ['manual with authentication, nothing typed: keep', proxy(), null, true, null],
    ['manual without authentication, one stored: remove', proxy({ auth: false }), 'neuf', true, ''],
    ['system with one stored: remove', proxy({ mode: 'system' }), null, true, ''],
    ['direct with none stored: nothing to do', proxy({ mode: 'direct' }), 'neuf', false, null],
  ])('%s', (_, p, typed, stored, sent) => {
    expect(passwordToSend(p, typed, stored)).toBe(sent);
  });
});

describe('typed numbers', () => {
  it.each([
    ['', 1],
    ['0', 1],
    ['-4', 1],
    ['abc', 1],
    ['6', 6],
    [' 24 ', 24],
    ['120', 120],
    ['150', 120],
    ['500', 120],
  ])('months %j read as %d', (text, months) => expect(readMonths(text)).toBe(months));

  it.each([
    ['', 0],
    ['x8', 0],
    ['8080', 8080],
  ])('port %j read as %d', (text, port) => expect(readPort(text)).toBe(port));
});

it('any proxy field changes the key that makes a diagnosis stale', () => {
  const base = proxyKey(proxy());
  for (const change of [{ mode: 'direct' }, { kind: 'socks5' }, { host: 'p2' }, { port: 1 }, { auth: false }, { username: 'bob' }])
    expect(proxyKey(proxy(change))).not.toBe(base);
  expect(proxyKey(proxy())).toBe(base);
});

it('the report has its header, then a line per row, with a time only when one was measured', () => {
  const report = diagnosisReport({
    version: '8.0.1',
    build: '20261129104649',
    os: null,
    proxy: proxy({ kind: 'socks5', port: 1080 }),
    date: '16/12/2026 12:00:00',
    rows: [
      { name: 'API Tolvix', url: 'https://api/doc/', ok: true, ms: 42, message: 'Joignable.' },
      { name: 'Mises à jour', url: 'https://maj/', ok: true, ms: 0, message: 'Joignable.' },
      { name: 'Compte', url: 'https://compte/', ok: false, ms: null, message: 'Pas de réponse (délai dépassé).' },
    ],
  });
  expect(report.split('\n')).toEqual([
    'Tolvix Desktop 8.0.1 [20261129104649]',
    'Système : –',
    'Proxy : proxy manuel socks5 proxy.lan:1080',
    'Diagnostic du 16/12/2026 12:00:00',
    '',
    '✓ API Tolvix : https://api/doc/ (42 ms) : Joignable.',
    '✓ Mises à jour : https://maj/ : Joignable.',
    '✗ Compte : https://compte/ : Pas de réponse (délai dépassé).',
  ]);
});
