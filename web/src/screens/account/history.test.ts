import { describe, expect, it } from 'vitest';
import type { HistorySending } from '../../foundation/bridge/records';
import { formatCredits } from '../../shell/credit';
import { historyExportReport, historyPeriodLabel, historyPeriods, historyTotals, originLabel, sortHistory } from './history';

const row = (over: Partial<HistorySending>): HistorySending => ({
  SendingId: 1,
  SentOn: null,
  ScheduledDate: null,
  Source: 'SOFTWARE',
  Campaign: '',
  SampleMessage: '',
  Sender: null,
  TotalRecipients: 0,
  TotalCost: 0,
  ...over,
});

describe('history dialog rules', () => {
  it('labels the periods', () => {
    expect(historyPeriods.map(historyPeriodLabel)).toEqual(['7 derniers jours', '30 derniers jours', '90 derniers jours', '12 derniers mois']);
    expect(historyPeriodLabel(1)).toBe('1 dernier jour');
  });

  it('sorts latest first, a scheduled sending by its scheduled date', () => {
    const rows = [
      row({ SendingId: 'a', SentOn: '2025-03-01T09:00:00Z' }),
      row({ SendingId: 'b', ScheduledDate: '2025-03-09T09:00:00Z' }),
      row({ SendingId: 'c', SentOn: '2025-03-05T09:00:00+01:00' }),
    ];
    expect(sortHistory(rows).map((r) => r.SendingId)).toEqual(['b', 'c', 'a']);
  });

  it('shows the origins by their upper-case form and others as they come', () => {
    expect(['software', 'App', 'api', 'Outlook', ''].map(originLabel)).toEqual(['Logiciel', 'Appli web', 'API', 'Outlook', '']);
  });

  it('counts a total that is not a number as 0', () => {
    expect(historyTotals([row({ TotalRecipients: '12', TotalCost: 'n/a' }), row({ TotalRecipients: 3, TotalCost: '0.5' }), row({ TotalCost: null as unknown as number })])).toEqual({
      recipients: 15,
      cost: 0.5,
    });
  });

  it('adds the costs up exactly, so that a half rounds up', () => {
    const totals = historyTotals([row({ TotalCost: 0.7 }), row({ TotalCost: 0.1 }), row({ TotalCost: '0.005' })]);
    expect(totals.cost).toBe(0.805);
    expect(formatCredits(totals.cost)).toBe('0,81');
  });

  it.each([
    [{ rows: 1, sendings: 1, failed: [] }, '1 ligne exportée pour 1 envoi.'],
    [{ rows: 40, sendings: 3, failed: ['Soldes (14/03/2025 10:05)'] }, '40 lignes exportées pour 3 envois. Détail illisible pour 1 envoi : Soldes (14/03/2025 10:05).'],
    [{ rows: 9, sendings: 9, failed: ['a ()', 'b ()', 'c ()', 'd ()', 'e ()'] }, '9 lignes exportées pour 9 envois. Détail illisible pour 5 envois : a (), b (), c ()….'],
  ])('reports the export %#', (reply, text) => {
    expect(historyExportReport(reply)).toBe(text);
  });
});
