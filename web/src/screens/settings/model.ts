// The settings dialogs' rules that need no component: the edited records with their defaults, the proxy password
// to send with a save, the typed numbers, and the diagnosis report.
import type { CheckRow } from '../../foundation/bridge/records';
import { markText, tr } from '../../foundation/i18n';
import type { AppOptions } from '../../foundation/settings';

export type SettingsTab = 'general' | 'send' | 'anonymize' | 'connection' | 'advanced';

export const settingsTabs: readonly { id: SettingsTab; label: string }[] = [
  { id: 'general', label: markText('Général') },
  { id: 'send', label: markText('Envoi') },
  { id: 'anonymize', label: markText('Anonymisation') },
  { id: 'connection', label: markText('Connexion') },
  { id: 'advanced', label: markText('Avancé') },
];

export function tabOf(value: unknown): SettingsTab {
  return settingsTabs.some((t) => t.id === value) ? (value as SettingsTab) : 'general';
}

export interface ProxyRecord {
  mode: string;
  kind: string;
  host: string;
  port: number;
  auth: boolean;
  username: string;
}

export interface AnonymizeRecord {
  enabled: boolean;
  months: number;
  ask: boolean;
}

// The back end answers whole records; these defaults only cover a page talking to an older one.
export function proxyOf(options: AppOptions): ProxyRecord {
  const p = (options.proxy ?? {}) as Partial<ProxyRecord>;
  return {
    mode: p.mode ?? 'system',
    kind: p.kind ?? 'http',
    host: p.host ?? '',
    port: typeof p.port === 'number' ? p.port : 8080,
    auth: p.auth ?? false,
    username: p.username ?? '',
  };
}

export function anonymizeOf(options: AppOptions): AnonymizeRecord {
  const a = (options.anonymize ?? {}) as Partial<AnonymizeRecord>;
  return { enabled: a.enabled ?? false, months: typeof a.months === 'number' ? a.months : 12, ask: a.ask ?? true };
}

// What options_set receives as the proxy password: the typed one for a manual proxy with authentication, or null
// to keep the stored one; any other proxy drops a stored password (an empty text) and leaves none alone (null).
export function passwordToSend(proxy: ProxyRecord, typed: string | null, hasStored: boolean): string | null {
  if (proxy.mode === 'manual' && proxy.auth) return typed && typed !== '' ? typed : null;
  return hasStored ? '' : null;
}

// An empty, zero or unreadable months value is 1, as is anything below it.
// Kept between 1 and 120, as the back end keeps it, so that the field shows what is saved.
export const maxMonths = 120;
export function readMonths(text: string): number {
  const n = Math.trunc(Number(text.trim()));
  return Number.isFinite(n) && n >= 1 ? Math.min(n, maxMonths) : 1;
}

// An empty or unreadable port is 0, which the back end then refuses for a manual proxy.
export function readPort(text: string): number {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return 0;
  return Number(t);
}

// The proxy fields whose change makes a diagnosis stale; the same text for the same proxy.
export function proxyKey(proxy: ProxyRecord): string {
  return JSON.stringify([proxy.mode, proxy.kind, proxy.host, proxy.port, proxy.auth, proxy.username]);
}

export function proxyLabel(proxy: ProxyRecord): string {
  if (proxy.mode === 'manual') return `${tr('proxy manuel')} ${proxy.kind} ${proxy.host}:${proxy.port}`;
  if (proxy.mode === 'direct') return tr('connexion directe');
  return tr('réglages du système');
}

export interface ReportFacts {
  version: string;
  build: string;
  os: string | null;
  proxy: ProxyRecord;
  date: string;
  rows: CheckRow[];
}

export function diagnosisReport({ version, build, os, proxy, date, rows }: ReportFacts): string {
  const lines = [
    `Tolvix Desktop ${version} [${build}]`,
    tr('Système : {os}', { os: os ?? '–' }),
    tr('Proxy : {proxy}', { proxy: proxyLabel(proxy) }),
    tr('Diagnostic du {date}', { date }),
    '',
  ];
  for (const row of rows) {
    // A probe that took no measurable time shows none.
    const time = row.ms ? ` (${row.ms} ms)` : '';
    lines.push(`${row.ok ? '✓' : '✗'} ${row.name} : ${row.url}${time} : ${row.message}`);
  }
  return lines.join('\n');
}
