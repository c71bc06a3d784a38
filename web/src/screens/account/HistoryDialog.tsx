// "Journal des envois": every sending of the account over a period, whatever made it, with its totals, and
// the export of their detail (each number with its delivery status and replies) to a workbook.
import { Download, History } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { accountApi } from '../../foundation/bridge/operations';
import type { HistorySending } from '../../foundation/bridge/records';
import { pickExportPath } from '../../foundation/files';
import { formatDateTime } from '../../foundation/format/dates';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trCount } from '../../foundation/i18n';
import { formatCredits } from '../../shell/credit';
import { AccountDialogFrame } from '../../widgets/AccountDialogFrame';
import { ErrorLine, RefreshButton } from './parts';
import {
  defaultHistoryPeriod,
  historyAmount,
  historyDate,
  historyExportReport,
  historyPeriodLabel,
  historyPeriods,
  historyTotals,
  originLabel,
  sortHistory,
  type HistoryExportReply,
} from './history';

// Left and right padding of the account tables' cells (account.css).
const cellPadding = 16;

export interface HistoryDialogProps {
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

export function HistoryDialog({ onToast, onClose }: HistoryDialogProps) {
  const [days, setDays] = useState(defaultHistoryPeriod);
  const [rows, setRows] = useState<HistorySending[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [exporting, setExporting] = useState(false);
  // An answer for a period the user has left since is dropped.
  const asked = useRef(0);

  const read = useCallback(async (period: number) => {
    const ticket = ++asked.current;
    setLoading(true);
    setError(null);
    try {
      const list = await accountApi.history(period);
      if (ticket === asked.current) setRows(sortHistory(list));
    } catch (e) {
      if (ticket === asked.current) setError(errorText(e));
    } finally {
      if (ticket === asked.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void read(days);
  }, [read, days]);

  const exportDetail = async () => {
    const path = await pickExportPath('xlsx', tr('Historique des envois SMS ({period})', { period: historyPeriodLabel(days) }));
    if (path === null) return;
    setExporting(true);
    try {
      onToast(historyExportReport(((await accountApi.historyExport(days, path)) ?? {}) as HistoryExportReply), true);
    } catch (e) {
      onToast(errorText(e), true);
    } finally {
      setExporting(false);
    }
  };

  const list = rows ?? [];
  const totals = historyTotals(list);

  return (
    <AccountDialogFrame
      title={tr('Journal des envois')}
      icon={<History size={18} className="ico-accent" aria-hidden />}
      width={1040}
      className="history-dialog"
      onClose={onClose}
      footer={
        <>
          <label className="history-period">
            {tr('Période :')}
            <select value={days} disabled={loading} onChange={(e) => setDays(Number(e.target.value))}>
              {historyPeriods.map((p) => (
                <option key={p} value={p}>
                  {historyPeriodLabel(p)}
                </option>
              ))}
            </select>
          </label>
          <RefreshButton busy={loading} disabled={loading || exporting} onClick={() => void read(days)} />
          <button
            type="button"
            className="btn"
            disabled={loading || exporting || list.length === 0}
            title={tr('Tous les numéros de ces envois, avec leur statut de remise et leurs réponses, dans un classeur Excel')}
            onClick={() => void exportDetail()}
          >
            {exporting ? <span className="spinner" style={{ width: 14, height: 14 }} aria-hidden /> : <Download size={14} aria-hidden />}
            {exporting ? tr('Export en cours…') : tr('Exporter le détail…')}
          </button>
        </>
      }
    >
      <p className="account-text">
        {tr(
          'Tous les envois de votre compte, quelle que soit leur origine (ce logiciel, l\'application web, l\'API). Un envoi en plusieurs lots apparaît une fois par lot. « Exporter le détail » donne chaque numéro, avec son statut de remise et ses réponses.',
        )}
      </p>
      <ErrorLine error={error} />
      {rows === null ? (
        <div className="muted">{tr('Chargement…')}</div>
      ) : list.length === 0 ? (
        <div className="muted">{tr('Aucun envoi sur cette période.')}</div>
      ) : (
        <div className="history-scroll">
          <table className="account-table history-table">
            {/* The widths are the texts'; the cells' padding comes on top, or a date would run into the next column. */}
            <colgroup>
              <col style={{ width: 128 + cellPadding }} />
              <col />
              <col style={{ width: 112 + cellPadding }} />
              <col style={{ width: 104 + cellPadding }} />
              <col style={{ width: 72 + cellPadding }} />
            </colgroup>
            <thead>
              <tr>
                <th>{tr('Date')}</th>
                <th>{tr('Campagne et message')}</th>
                <th>{tr('Expéditeur')}</th>
                <th className="num">{tr('Destinataires')}</th>
                <th className="num">{tr('Crédits')}</th>
              </tr>
            </thead>
            <tbody>
              {list.map((s, i) => (
                <tr key={`${String(s.SendingId)}-${i}`}>
                  <td>
                    <div className="nowrap">{formatDateTime(historyDate(s), 'medium')}</div>
                    <div className="history-origin muted">
                      {originLabel(s.Source)}
                      {s.ScheduledDate ? ` · ${tr('planifié')}` : ''}
                    </div>
                  </td>
                  <td className="history-campaign">
                    {s.Campaign ? (
                      <strong className="cut" title={s.Campaign}>
                        {s.Campaign}
                      </strong>
                    ) : (
                      <em className="muted cut">{tr('(sans nom)')}</em>
                    )}
                    <div className="muted cut" title={s.SampleMessage}>
                      {s.SampleMessage}
                    </div>
                  </td>
                  <td className="cut">{s.Sender ? <span className="mono">{s.Sender}</span> : <span className="muted">{tr('numéro court')}</span>}</td>
                  <td className="num">{formatNumber(historyAmount(s.TotalRecipients))}</td>
                  <td className="num">{formatCredits(historyAmount(s.TotalCost))}</td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <td colSpan={3}>
                  <strong>{tr('Total')}</strong> ({trCount(list.length, '{n} envoi', '{n} envois')})
                </td>
                <td className="num">
                  <strong>{formatNumber(totals.recipients)}</strong>
                </td>
                <td className="num">
                  <strong>{formatCredits(totals.cost)}</strong>
                </td>
              </tr>
            </tfoot>
          </table>
        </div>
      )}
    </AccountDialogFrame>
  );
}
