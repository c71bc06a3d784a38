// The results screen's rules that need no component: the group's title, counts and delivery shares, the
// status filters with their counts, the pager and the replies as tab-separated lines.
import type { ReplyRow, ResultCounts, ResultGroup } from '../../foundation/bridge/records';
import { formatDateTime } from '../../foundation/format/dates';
import { formatNumber } from '../../foundation/format/numbers';
import { markText, pluralFor, tr, trContext, trCount } from '../../foundation/i18n';
import type { DeliveryStatus } from '../../foundation/labels';

export const pageSize = 100;

export type StatusFilter = null | DeliveryStatus | 'none';

export const resultSegments: readonly { filter: StatusFilter; label: string }[] = [
  { filter: null, label: markText('Tous') },
  { filter: 'delivered', label: markText('Remis') },
  { filter: 'pending', label: markText('En attente') },
  { filter: 'failed', label: markText('Échec') },
  { filter: 'unknown', label: markText('Inconnu') },
  { filter: 'none', label: markText('Sans statut') },
];

// A date-time as the tables show it: the raw text when it cannot be read, a dash when there is none.
export function shownDate(value: string | null | undefined): string {
  return value ? formatDateTime(value, 'short', value) : '–';
}

export function groupDate(g: ResultGroup): string {
  return shownDate(g.scheduledFor ?? g.requestedAt);
}

export function groupSubtitle(g: ResultGroup): string {
  let text = g.campaignName;
  if (g.batches > 1) text += ` · ${trCount(g.batches, '{n} lot', '{n} lots')}`;
  if (g.scheduledFor) text += ` · ${tr('planifié')}`;
  return text;
}

// The count of people stays on one line where a narrow table wraps the cell: the line breaks before "(" only.
export function repliesText(c: ResultCounts): string {
  if (c.repliers === 0) return formatNumber(0);
  const values = { replies: formatNumber(c.replies), n: formatNumber(c.repliers) };
  const text = pluralFor(c.repliers) ? trContext('pluriel', '{replies} ({n} pers.)', values) : tr('{replies} ({n} pers.)', values);
  return text.replace(/\([^)]*\)/g, (people) => people.replace(/ /g, '\u00a0'));
}

export function formatCost(cost: number): string {
  return formatNumber(cost, { maximumFractionDigits: 2 });
}

// A share of the sent SMS, 0 % when nothing was sent.
export function percent(part: number, sent: number): string {
  return formatNumber(sent > 0 ? part / sent : 0, { style: 'percent', maximumFractionDigits: 1 });
}

// The delivery bar's segments: each non-zero count as its share of the sent SMS.
export function barSegments(c: ResultCounts): { state: DeliveryStatus; width: number }[] {
  const whole = Math.max(1, c.sent);
  return (['delivered', 'pending', 'failed', 'unknown'] as const)
    .filter((state) => c[state] > 0)
    .map((state) => ({ state, width: Math.min(1, c[state] / whole) }));
}

export function segmentCount(c: ResultCounts, filter: StatusFilter): number {
  if (filter === null) return c.sent;
  if (filter === 'none') return Math.max(0, c.sent - c.delivered - c.pending - c.failed - c.unknown);
  return c[filter];
}

// The latest refresh over all groups; the texts are the program's own UTC form, so they order as text.
export function latestStatusesAt(groups: readonly ResultGroup[] | null): string | null {
  let latest: string | null = null;
  for (const g of groups ?? []) if (g.statusesAt && (!latest || g.statusesAt > latest)) latest = g.statusesAt;
  return latest;
}

export function pagerText(offset: number, total: number): string {
  return tr('{from} – {to} sur {total}', {
    from: formatNumber(offset + 1),
    to: formatNumber(Math.min(offset + pageSize, total)),
    total: formatNumber(total),
  });
}

const breaks = /[\t\r\n]+/g;

// Tab-separated lines that a spreadsheet takes as they are: no value may carry a tab or a line break.
export function repliesClipboard(replies: readonly ReplyRow[]): string {
  const clean = (text: string) => text.replace(breaks, ' ');
  const lines = [[tr('Numéro'), tr('Destinataire'), tr('Message'), tr('Reçu le')].join('\t')];
  for (const r of replies)
    lines.push([clean(r.display), clean(r.firstValue), clean(r.message), shownDate(r.receivedAt)].join('\t'));
  return lines.join('\n');
}
