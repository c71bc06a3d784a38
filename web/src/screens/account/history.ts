// The sending history dialog's rules apart from its component: the periods and their labels, the order and
// totals of the rows, the origin labels and the export's report.
import type { HistorySending } from '../../foundation/bridge/records';
import { compareServerDates } from '../../foundation/format/dates';
import { tr, trCount } from '../../foundation/i18n';
import { sumCredits } from '../../shell/credit';

export const historyPeriods = [7, 30, 90, 365] as const;
export const defaultHistoryPeriod = 30;

export function historyPeriodLabel(days: number): string {
  if (days === 365) return tr('12 derniers mois');
  return trCount(days, '{n} dernier jour', '{n} derniers jours');
}

// The date a row is shown and sorted by: when it was sent, else when it is scheduled.
export const historyDate = (s: HistorySending): string | null => s.SentOn ?? s.ScheduledDate ?? null;

// Latest first.
export function sortHistory(rows: readonly HistorySending[]): HistorySending[] {
  return [...rows].sort((a, b) => compareServerDates(historyDate(b), historyDate(a)));
}

export function originLabel(source: unknown): string {
  const text = source == null ? '' : String(source);
  switch (text.toUpperCase()) {
    case 'SOFTWARE':
      return tr('Logiciel');
    case 'APP':
      return tr('Appli web');
    case 'API':
      return 'API';
    default:
      return text;
  }
}

const amount = (value: unknown): number => {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
};

export function historyTotals(rows: readonly HistorySending[]): { recipients: number; cost: number } {
  return {
    recipients: rows.reduce((t, r) => t + amount(r.TotalRecipients), 0),
    cost: sumCredits(rows.map((r) => amount(r.TotalCost))),
  };
}

export const historyAmount = amount;

export interface HistoryExportReply {
  rows?: number;
  sendings?: number;
  failed?: string[];
}

export function historyExportReport(reply: HistoryExportReply): string {
  const rows = Number(reply.rows) || 0;
  const sendings = trCount(Number(reply.sendings) || 0, '{n} envoi', '{n} envois');
  const text = trCount(rows, '{n} ligne exportée pour {sendings}.', '{n} lignes exportées pour {sendings}.', { sendings });
  const failed = reply.failed ?? [];
  if (failed.length === 0) return text;
  const ids = failed.slice(0, 3).join(', ') + (failed.length > 3 ? '…' : '');
  return `${text} ${trCount(failed.length, 'Détail illisible pour {n} envoi : {ids}.', 'Détail illisible pour {n} envois : {ids}.', { ids })}`;
}
