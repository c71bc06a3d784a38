// "Envois planifiés": every scheduled sending of the account, whatever campaign or tool made it, with their
// cancellation one by one or by selection.
import { CalendarClock } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { accountApi } from '../../foundation/bridge/operations';
import type { DocInfo, ScheduledSending } from '../../foundation/bridge/records';
import { askChoice } from '../../foundation/dialogs';
import { formatDateTime } from '../../foundation/format/dates';
import { formatNumber } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { formatCredits } from '../../shell/credit';
import { AccountDialogFrame } from '../../widgets/AccountDialogFrame';
import { ErrorLine, RefreshButton } from './parts';
import { cancelledText, cancelQuestion } from './model';

export interface ScheduledSendingsDialogProps {
  onInfo: (info: DocInfo) => void;
  // The credit came back: the main window reads the account again.
  onCredit: () => void;
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

interface CancelReply {
  info?: DocInfo | null;
  cancelled?: unknown[];
  errors?: string[];
}

const idOf = (s: ScheduledSending) => String(s.SendingId);

export function ScheduledSendingsDialog({ onInfo, onCredit, onToast, onClose }: ScheduledSendingsDialogProps) {
  const [sendings, setSendings] = useState<ScheduledSending[] | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [cancelling, setCancelling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const read = useCallback(async () => {
    setError(null);
    try {
      const list = await accountApi.scheduled();
      setSendings(list);
      const listed = new Set(list.map(idOf));
      setSelected((s) => new Set([...s].filter((id) => listed.has(id))));
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void read();
  }, [read]);

  const cancel = async (chosen: ScheduledSending[]) => {
    if (chosen.length === 0 || cancelling) return;
    const question = cancelQuestion(chosen);
    const answer = await askChoice({
      title: question.title,
      text: question.text,
      warning: true,
      buttons: [
        { id: 'cancel', label: question.cancelLabel, danger: true },
        { id: 'keep', label: question.keepLabel },
      ],
    });
    if (answer !== 'cancel') return;
    setCancelling(true);
    try {
      const reply = ((await accountApi.cancelScheduled(chosen.map((s) => s.SendingId))) ?? {}) as CancelReply;
      if (reply.info) onInfo(reply.info);
      const cancelled = reply.cancelled ?? [];
      const errors = reply.errors ?? [];
      if (cancelled.length > 0) onCredit();
      // One toast holds both, so that the refusals do not hide what was cancelled.
      const told = [...(cancelled.length > 0 ? [cancelledText(cancelled.length)] : []), ...errors].join(' ');
      if (told !== '') onToast(told, errors.length > 0);
      await read();
    } catch (e) {
      onToast(errorText(e), true);
    } finally {
      setCancelling(false);
    }
  };

  const list = sendings ?? [];
  const allSelected = list.length > 0 && list.every((s) => selected.has(idOf(s)));
  const toggle = (id: string, on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  return (
    <AccountDialogFrame
      title={tr('Envois planifiés')}
      icon={<CalendarClock size={18} className="ico-accent" aria-hidden />}
      width={820}
      holdOpen={cancelling}
      onClose={onClose}
      footer={
        <>
          <RefreshButton disabled={cancelling} onClick={() => void read()} />
          <button
            type="button"
            className="btn btn-danger"
            disabled={cancelling || selected.size === 0}
            onClick={() => void cancel(list.filter((s) => selected.has(idOf(s))))}
          >
            {selected.size > 0 ? `${tr('Annuler la sélection')} (${formatNumber(selected.size)})` : tr('Annuler la sélection')}
          </button>
        </>
      }
    >
      <p className="account-text">
        {tr(
          "Les envois programmés de votre compte, toutes campagnes confondues (y compris celles préparées dans l'application web). Un envoi annulé ne part pas, et son crédit vous est rendu. Pour changer la date ou le message d'un envoi, annulez-le puis planifiez-le de nouveau.",
        )}
      </p>
      <ErrorLine error={error} />
      {sendings === null ? (
        <div className="muted">{tr('Chargement…')}</div>
      ) : list.length === 0 ? (
        <div className="muted">{tr('Aucun envoi planifié.')}</div>
      ) : (
        <table className="account-table scheduled-table">
          <thead>
            <tr>
              <th>
                <input
                  type="checkbox"
                  aria-label={tr('Tout sélectionner')}
                  checked={allSelected}
                  onChange={(e) => setSelected(e.target.checked ? new Set(list.map(idOf)) : new Set())}
                />
              </th>
              <th>{tr('Départ prévu')}</th>
              <th>{tr('Campagne et message')}</th>
              <th className="num">{tr('SMS')}</th>
              <th className="num">{tr('Crédits')}</th>
              <th aria-hidden />
            </tr>
          </thead>
          <tbody>
            {list.map((s) => {
              const id = idOf(s);
              const on = selected.has(id);
              return (
                <tr key={id} className={on ? 'selected' : undefined}>
                  <td>
                    <input type="checkbox" aria-label={tr("Sélectionner l'envoi {id}", { id })} checked={on} onChange={(e) => toggle(id, e.target.checked)} />
                  </td>
                  <td className="nowrap">{formatDateTime(s.ScheduledDateTime, 'medium')}</td>
                  <td className="scheduled-what">
                    {s.Campaign ? <strong>{s.Campaign}</strong> : <em className="muted">{tr('(sans nom)')}</em>}
                    <div className="scheduled-message" title={s.Message}>
                      {s.Message}
                    </div>
                  </td>
                  <td className="num">{formatNumber(Number(s.NbSMS) || 0)}</td>
                  <td className="num">{formatCredits(Number(s.Cost) || 0)}</td>
                  <td>
                    <button type="button" className="btn btn-small" disabled={cancelling} onClick={() => void cancel([s])}>
                      {tr('Annuler')}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </AccountDialogFrame>
  );
}
