// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import type { ResultGroup, StatusRow } from '../../foundation/bridge/records';
import { backEndNumbers } from '../../foundation/bridge/numbers.fixture';
import { setPageLanguage } from '../../foundation/i18n';
import { docInfo } from '../../shell/docInfo.fixture';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { ResultsScreen } from './ResultsScreen';

const group = (groupId: number, name: string): ResultGroup => ({
  groupId,
  campaignName: name,
  requestedAt: '2025-03-04T10:00:00Z',
  scheduledFor: null,
  batches: 1,
  statusesAt: '2025-03-04T10:05:00Z',
  counts: { sent: 1, delivered: 1, pending: 0, failed: 0, unknown: 0, replies: 0, repliers: 0, cost: 0.05 },
});
const row = (firstValue: string): StatusRow => ({
  rowId: 1,
  phone: '33612345678',
  display: '+33 6 12 34 56 78',
  state: 'delivered',
  label: 'Remis',
  sentAt: null,
  updatedAt: null,
  firstValue,
});

let host: TestHost;
let toasts: string[];

beforeEach(() => {
  setPageLanguage('fr');
  toasts = [];
  host = installTestHost();
});
afterEach(() => {
  cleanup();
  removeTestHost();
});

const show = () =>
  render(<ResultsScreen info={docInfo()} onInfo={() => {}} onToast={(t) => toasts.push(t)} onShowInList={() => {}} />);

it('makes no refresh for a campaign without real sendings and says why the list is empty', async () => {
  host.op('results_groups', () => []);
  show();
  await screen.findByText('Aucun envoi réel pour cette campagne : les résultats apparaîtront ici après le premier envoi.');
  expect(host.ops().map((o) => o.cmd)).toEqual(['results_groups']);
});

it('never shows the rows of a group that is no longer the chosen one', async () => {
  const groups = [group(2, 'Deuxième'), group(1, 'Premier')];
  host.op('results_groups', () => groups);
  host.op('results_refresh', () => ({ info: docInfo(), groups, replies: 2, statuses: 2, batches: 2 }));
  const pending: Record<number, (rows: StatusRow[]) => void> = {};
  host.op(
    'results_details',
    (args) =>
      new Promise((resolve) => {
        pending[Number(args.group)] = (rows) => resolve({ rows, total: rows.length });
      }),
  );
  show();
  await screen.findByText('Premier');
  expect(toasts).toContain('2 nouvelles réponses.');
  fireEvent.click(screen.getByText('Premier'));
  await act(async () => pending[1]?.([row('Ligne du premier')]));
  await screen.findByText('Ligne du premier');
  // The answer for the group shown first arrives last: it is dropped.
  await act(async () => pending[2]?.([row('Ligne du deuxième')]));
  expect(screen.queryByText('Ligne du deuxième')).toBeNull();
  expect(screen.getByText('Ligne du premier')).toBeTruthy();
});

it('shows the numbers of the statuses and of the replies, and copies them, as every screen shows them', async () => {
  const groups = [group(1, 'Premier')];
  host.op('results_groups', () => groups);
  host.op('results_refresh', () => ({ info: docInfo(), groups, replies: 0, statuses: 0, batches: 1 }));
  const rows = backEndNumbers.map((n) => ({ ...row(n.country), phone: n.msisdn, display: n.display }));
  host.op('results_details', () => ({ rows, total: rows.length }));
  // The service writes a reply's sender with or without its "+".
  const replies = backEndNumbers.map((n, i) => ({
    rowId: i + 1,
    fromNumber: i === 1 ? `+${n.msisdn}` : n.msisdn,
    message: 'Oui',
    receivedAt: '2025-03-04 11:00:00',
    firstValue: n.country,
    display: n.display,
  }));
  host.op('results_replies', () => replies);
  let copied = '';
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void (copied = t) } });
  show();
  await screen.findByText('FR');
  const numbers = (table: string) => [...document.querySelectorAll(`${table} tbody tr td:first-child`)].map((c) => c.textContent);
  const shown = backEndNumbers.map((n) => n.display);
  expect(numbers('.rs-details')).toEqual(shown);
  fireEvent.click(screen.getByRole('tab', { name: 'Réponses' }));
  await act(async () => {});
  await screen.findAllByText('Oui');
  expect(numbers('.rs-replies')).toEqual(shown);
  fireEvent.click(screen.getByRole('button', { name: 'Copier' }));
  await act(async () => {});
  expect(copied.split('\n').slice(1).map((line) => line.split('\t')[0])).toEqual(shown);
});
