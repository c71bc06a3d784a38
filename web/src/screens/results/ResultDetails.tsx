// The status of each SMS of the chosen group, filtered by state and read 100 rows at a time.
import { Filter } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { resultsApi } from '../../foundation/bridge/operations';
import type { ResultGroup, StatusRow } from '../../foundation/bridge/records';
import { formatNumber } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { resultFilterLabel, statusLabel, type ResultFilter } from '../../foundation/labels';
import { Spinner } from '../../widgets/Spinner';
import { pageSize, pagerText, resultSegments, segmentCount, shownDate, type StatusFilter } from './results';

const listFilters: readonly ResultFilter[] = ['all', 'delivered', 'pending', 'failed', 'replied'];

export interface ResultDetailsProps {
  group: ResultGroup;
  onToast: (text: string, long?: boolean) => void;
  onShowInList: (segment: ResultFilter) => void;
}

function StatusCell({ row }: { row: StatusRow }) {
  if (!row.state) return <span className="muted">{tr('Pas encore lu')}</span>;
  const label = statusLabel[row.state];
  const extra = row.label && row.label !== label && row.label !== tr(label) ? row.label : null;
  return (
    <>
      <span className={row.state === 'delivered' ? 'rs-delivered' : row.state === 'failed' ? 'rs-failed' : undefined}>{tr(label)}</span>
      {extra ? <span className="muted small"> · {extra}</span> : null}
    </>
  );
}

export function ResultDetails({ group, onToast, onShowInList }: ResultDetailsProps) {
  const [filter, setFilter] = useState<StatusFilter>(null);
  const [offset, setOffset] = useState(0);
  const [page, setPage] = useState<{ rows: StatusRow[]; total: number } | null>(null);
  const asked = useRef(0);

  useEffect(() => {
    const ticket = ++asked.current;
    resultsApi.details(group.groupId, filter, offset, pageSize).then(
      (found) => {
        if (ticket === asked.current) setPage(found);
      },
      (e: unknown) => {
        if (ticket === asked.current) onToast(e instanceof Error ? e.message : String(e), true);
      },
    );
  }, [group.groupId, filter, offset, onToast]);
  useEffect(
    () => () => {
      asked.current = -1;
    },
    [],
  );

  return (
    <section className="card rs-card rs-details">
      <div className="rs-toolbar">
        <div className="rs-chips" role="group" aria-label={tr('Statut')}>
          {resultSegments.map((s) => (
            <button
              key={s.filter ?? 'all'}
              type="button"
              className={`chip rs-chip${filter === s.filter ? ' on' : ''}`}
              aria-pressed={filter === s.filter}
              onClick={() => {
                setFilter(s.filter);
                setOffset(0);
              }}
            >
              {tr(s.label)} <small>{formatNumber(segmentCount(group.counts, s.filter))}</small>
            </button>
          ))}
        </div>
        <div className="rs-show">
          <Filter size={14} className="ico-dim" aria-hidden />
          <span className="muted small">{tr('Afficher dans la liste :')}</span>
          {listFilters.map((f) => (
            <button key={f} type="button" className="btn btn-small" onClick={() => onShowInList(f)}>
              {tr(resultFilterLabel[f])}
            </button>
          ))}
        </div>
      </div>
      {page === null ? (
        <div className="card-empty">
          <Spinner />
        </div>
      ) : page.rows.length === 0 ? (
        <div className="card-empty">
          {group.statusesAt ? tr('Aucun SMS dans ce groupe.') : tr('Statuts pas encore lus : actualisez les résultats.')}
        </div>
      ) : (
        <div className="rs-table-wrap">
          <table className="rs-table">
            <thead>
              <tr>
                <th>{tr('Numéro')}</th>
                <th>{tr('Destinataire')}</th>
                <th>{tr('Statut')}</th>
                <th>{tr('Envoyé le')}</th>
                <th>{tr('Mis à jour le')}</th>
              </tr>
            </thead>
            <tbody>
              {page.rows.map((row, i) => (
                <tr key={`${row.phone}|${i}`}>
                  <td className="rs-mono">{row.display}</td>
                  <td className="rs-ellipsis rs-who">{row.rowId === null ? <span className="muted">{tr('(retiré de la liste)')}</span> : row.firstValue}</td>
                  <td>
                    <StatusCell row={row} />
                  </td>
                  <td className="rs-date">{shownDate(row.sentAt)}</td>
                  <td className="rs-date">{shownDate(row.updatedAt)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {page.total > pageSize ? (
            <div className="rs-pager">
              <button type="button" className="btn btn-small" disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - pageSize))}>
                {tr('Précédents')}
              </button>
              <span className="muted small">{pagerText(offset, page.total)}</span>
              <button type="button" className="btn btn-small" disabled={offset + pageSize >= page.total} onClick={() => setOffset(offset + pageSize)}>
                {tr('Suivants')}
              </button>
            </div>
          ) : null}
        </div>
      )}
    </section>
  );
}
