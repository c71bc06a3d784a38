// The campaign's sendings as the history card lists them: the batches of one sending form one group, whose status
// and totals follow from its rows.
import type { SendingKind, SendingRow } from '../../foundation/bridge/records';
import { parseServerDate } from '../../foundation/format/dates';
import { markText, tr } from '../../foundation/i18n';
import { sumCredits } from '../../shell/credit';

export const sendingKindLabels: Readonly<Record<SendingKind, string>> = {
  test: markText('Test'),
  real: markText('Campagne'),
  legacy: markText('Ancienne version'),
};

export interface SendingGroup {
  id: number;
  kind: SendingKind;
  campaignName: string;
  requestedAt: string | null;
  lots: SendingRow[];
  firstAt: string | null;
  lastAt: string | null;
  requested: number;
  ok: number;
  filtered: number;
  invalid: number;
  cost: number;
  upcoming: number;
  status: string;
  error: string | null;
}

// A cancelled batch neither reached anyone nor cost anything, but its requested and refused numbers stay counted.
function groupOf(lots: SendingRow[], now: Date): SendingGroup {
  const first = lots[0];
  const live = lots.filter((r) => r.status !== 'cancelled');
  const sum = (rows: SendingRow[], pick: (r: SendingRow) => number) => rows.reduce((total, r) => total + (pick(r) || 0), 0);
  const times = lots.map((r) => r.scheduledFor).filter((t): t is string => !!t).sort();
  const upcoming = lots.filter((r) => r.status === 'scheduled' && (parseServerDate(r.scheduledFor)?.getTime() ?? 0) > now.getTime()).length;
  return {
    id: first.groupId,
    kind: first.kind,
    campaignName: first.campaignName,
    requestedAt: first.requestedAt,
    lots,
    firstAt: times[0] ?? null,
    lastAt: times[times.length - 1] ?? null,
    requested: sum(lots, (r) => r.nbRequested),
    ok: sum(live, (r) => r.nbOk),
    filtered: sum(lots, (r) => r.nbFiltered),
    invalid: sum(lots, (r) => r.nbInvalid),
    cost: sumCredits(live.map((r) => r.totalCost || 0)),
    upcoming,
    status: groupStatus(lots, upcoming),
    // Another copy's send, in progress or interrupted, says so, as a failed one does.
    error: lots.find((r) => r.status === 'error' || (r.status === 'pending' && r.error))?.error ?? null,
  };
}

// A send that stopped early keeps only the rows of the requests it posted: fewer rows than its request count
// means some recipients were never sent to. Pending rows belong to a send still running.
function groupStatus(lots: SendingRow[], upcoming: number): string {
  const every = (status: SendingRow['status']) => lots.every((r) => r.status === status);
  const some = (status: SendingRow['status']) => lots.some((r) => r.status === status);
  const unposted = lots.length < Math.max(...lots.map((r) => r.batchCount ?? 0));
  if (every('cancelled')) return tr('Annulé');
  if (some('pending')) return tr('En cours');
  if (unposted) return tr('Interrompu');
  if (every('empty')) return tr("Rien d'accepté");
  if (upcoming === lots.length) return tr('Planifié');
  if (upcoming > 0) return tr('En cours ({n} à venir)', { n: upcoming });
  if (some('error')) return tr('Interrompu');
  if (some('cancelled')) return tr('Partiellement annulé');
  return tr('Envoyé');
}

// Newest first; the present moment decides which scheduled batches are still to come.
export function groupSendings(rows: readonly SendingRow[], now: Date = new Date()): SendingGroup[] {
  const byGroup = new Map<number, SendingRow[]>();
  for (const row of rows) {
    const lots = byGroup.get(row.groupId) ?? [];
    lots.push(row);
    byGroup.set(row.groupId, lots);
  }
  return [...byGroup.values()].map((lots) => groupOf([...lots].sort((a, b) => a.id - b.id), now)).sort((a, b) => b.id - a.id);
}
