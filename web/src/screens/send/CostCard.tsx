// The card "Coût de l'envoi": the button that asks the desktop's estimate, and the estimate itself, priced with
// the account's own rates. The exact cost is the service's, asked again just before a sending.
import { errorText } from '../../foundation/bridge';
import { openAccountPage } from '../../foundation/files';
import { formatCalendarDate } from '../../foundation/format/dates';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trCount } from '../../foundation/i18n';
import { formatCredits } from '../../shell/credit';
import { estimateNotes, partsFigure, type ShownEstimate } from './send';

export interface CostCardProps {
  shown: ShownEstimate | null;
  disabled: boolean;
  onCompute: () => void;
  onToast: (text: string, long?: boolean) => void;
}

export function CostCard({ shown, disabled, onCompute, onToast }: CostCardProps) {
  return (
    <section className="card send-card" data-show="cost">
      <div className="card-head">
        <h2>{tr("Coût de l'envoi")}</h2>
      </div>
      <div className="send-card-body">
        <div>
          <button type="button" className="btn" disabled={disabled} onClick={onCompute}>
            {shown ? tr('Recalculer') : tr('Calculer le coût')}
          </button>
        </div>
        {shown ? (
          <EstimateView shown={shown} onToast={onToast} />
        ) : (
          <p className="muted">
            {tr(
              "Le coût dépend de la longueur du message de chaque destinataire (champs de fusion, mention STOP, encodage) et du tarif de sa destination. Il est recalculé par le serveur avant l'envoi.",
            )}
          </p>
        )}
      </div>
    </section>
  );
}

function EstimateView({ shown, onToast }: { shown: ShownEstimate; onToast: (text: string, long?: boolean) => void }) {
  const { estimate: e, balance, validBefore } = shown;
  const short = e.cost > balance;
  const figure = (value: string, label: string, error = false) => (
    <div className="cost-figure">
      <strong className={error ? 'ko' : undefined}>{value}</strong>
      <span className="muted small">{label}</span>
    </div>
  );
  return (
    <>
      <div className="cost-figures">
        {figure(formatNumber(e.sms), tr('SMS'))}
        {figure(formatCredits(e.cost), trCount(e.cost, 'crédit estimé', 'crédits estimés'), short)}
        {figure(
          formatCredits(balance),
          validBefore ? tr("solde (valable jusqu'au {date})", { date: formatCalendarDate(validBefore) }) : tr('solde'),
        )}
        {figure(partsFigure(e), tr('SMS par destinataire'))}
      </div>
      {short ? (
        <p className="alert cost-short" role="alert">
          {tr('Crédit insuffisant pour cet envoi.')}{' '}
          <button
            type="button"
            className="btn-link"
            onClick={() => void openAccountPage('product').catch((err: unknown) => onToast(errorText(err), true))}
          >
            {tr('Obtenir du crédit')}
          </button>
        </p>
      ) : null}
      {estimateNotes(e).map((note) => (
        <p key={note.text} className={note.error ? 'ko' : undefined}>
          {note.text}
        </p>
      ))}
      {e.byDestination.length > 0 ? (
        <table className="send-table cost-table">
          <thead>
            <tr>
              <th>{tr('Destination')}</th>
              <th className="num">{tr('Destinataires')}</th>
              <th className="num">{tr('SMS')}</th>
              <th className="num">{tr('Crédits')}</th>
            </tr>
          </thead>
          <tbody>
            {e.byDestination.map((d) => (
              <tr key={d.prefix}>
                <td>
                  {d.country} <span className="muted small">+{d.prefix}</span>
                </td>
                <td className="num">{formatNumber(d.recipients)}</td>
                <td className="num">{formatNumber(d.sms)}</td>
                <td className="num">{formatCredits(d.cost)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      <p className="muted small">
        {tr("Estimation avec les tarifs de votre compte ; le coût exact est calculé par le serveur juste avant l'envoi.")}
      </p>
    </>
  );
}
