// The card that lists the campaign's sendings, one line per group of batches.
import { formatDateTime } from '../../foundation/format/dates';
import { formatNumber } from '../../foundation/format/numbers';
import type { SendingRow } from '../../foundation/bridge/records';
import { tr, trCount } from '../../foundation/i18n';
import { formatCredits } from '../../shell/credit';
import { backEnd, notBuiltTitle } from '../../shell/registry';
import { groupSendings, sendingKindLabels, type SendingGroup } from './sendings';

export interface SendingsTableProps {
  sendings: SendingRow[];
  busy: boolean;
  onCancel: (group: SendingGroup) => void;
}

function dateNote(g: SendingGroup): string | null {
  if (g.lastAt && g.lastAt !== g.firstAt)
    return tr('départs du {first} au {last}', { first: formatDateTime(g.firstAt), last: formatDateTime(g.lastAt) });
  if (g.firstAt) return tr('prévu le {date}', { date: formatDateTime(g.firstAt) });
  return null;
}

export function SendingsTable({ sendings, busy, onCancel }: SendingsTableProps) {
  const groups = groupSendings(sendings);
  return (
    <section className="card send-card" data-show="sendings">
      <div className="card-head">
        <h2>{tr('Historique des envois')}</h2>
      </div>
      {groups.length === 0 ? (
        <div className="card-empty">{tr('Aucun envoi pour cette campagne.')}</div>
      ) : (
        <div className="send-table-wrap">
          <table className="send-table">
            <thead>
              <tr>
                <th>{tr('Date')}</th>
                <th>{tr('Type')}</th>
                <th>{tr('Statut')}</th>
                <th className="num">{tr('Demandés')}</th>
                <th className="num">{tr('Acceptés')}</th>
                <th className="num">{tr('Filtrés')}</th>
                <th className="num">{tr('Invalides')}</th>
                <th className="num">{tr('Coût')}</th>
                <th aria-hidden />
              </tr>
            </thead>
            <tbody>
              {groups.map((g) => {
                const note = dateNote(g);
                const tone = g.error ? 'ko' : g.upcoming > 0 ? 'accent' : '';
                return (
                  <tr key={g.id} title={g.error ?? g.campaignName}>
                    <td>
                      {formatDateTime(g.requestedAt, 'short', '–')}
                      {note ? <div className="small muted">{note}</div> : null}
                      {g.lots.length > 1 ? <div className="small muted">{trCount(g.lots.length, '{n} lot', '{n} lots')}</div> : null}
                    </td>
                    <td>{tr(sendingKindLabels[g.kind])}</td>
                    <td className={tone}>{g.status}</td>
                    <td className="num">{formatNumber(g.requested)}</td>
                    <td className="num">{formatNumber(g.ok)}</td>
                    <td className="num">{formatNumber(g.filtered)}</td>
                    <td className="num">{formatNumber(g.invalid)}</td>
                    <td className="num">{g.kind === 'legacy' ? '–' : formatCredits(g.cost)}</td>
                    <td>
                      {g.upcoming > 0 ? (
                        <button
                          type="button"
                          className="btn btn-small"
                          disabled={busy || !backEnd.scheduledCancel}
                          title={backEnd.scheduledCancel ? undefined : notBuiltTitle()}
                          onClick={() => onCancel(g)}
                        >
                          {tr('Annuler')}
                        </button>
                      ) : null}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
