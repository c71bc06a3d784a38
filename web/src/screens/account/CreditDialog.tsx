// "Crédit et tarifs": the balance and its end date, and the price of an SMS for each destination the account covers.
import { Coins, Search, ShoppingCart } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { accountApi } from '../../foundation/bridge/operations';
import type { AccountUser } from '../../foundation/bridge/records';
import { openAccountPage } from '../../foundation/files';
import { formatCalendarDate, isBeforeDay } from '../../foundation/format/dates';
import { tr } from '../../foundation/i18n';
import { formatCredits } from '../../shell/credit';
import { AccountDialogFrame } from '../../widgets/AccountDialogFrame';
import { ErrorLine, RefreshButton } from './parts';
import { shownRates } from './model';

export interface CreditDialogProps {
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

export function CreditDialog({ onToast, onClose }: CreditDialogProps) {
  const [user, setUser] = useState<AccountUser | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');

  const read = useCallback(async () => {
    setError(null);
    try {
      setUser(await accountApi.user());
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void read();
  }, [read]);

  const rates = user ? shownRates(user.Rates, search) : [];
  const end = user && typeof user.CreditsValidBefore === 'string' && user.CreditsValidBefore !== '' ? user.CreditsValidBefore : null;

  return (
    <AccountDialogFrame
      title={tr('Crédit et tarifs')}
      icon={<Coins size={18} className="ico-accent" aria-hidden />}
      width={620}
      onClose={onClose}
      footer={
        <>
          <RefreshButton onClick={() => void read()} />
          <button
            type="button"
            className="btn"
            title={tr('Page du compte, dans le navigateur')}
            onClick={() => openAccountPage('product').catch((e: unknown) => onToast(errorText(e), true))}
          >
            <ShoppingCart size={14} aria-hidden />
            {tr('Acheter du crédit')}
          </button>
        </>
      }
    >
      <ErrorLine error={error} />
      {user === null ? (
        <div className="muted">{tr('Chargement…')}</div>
      ) : (
        <>
          <dl className="credit-box">
            <div>
              <dt>{tr('Crédit disponible')}</dt>
              <dd className={user.Credits <= 0 ? 'ko' : undefined}>{formatCredits(user.Credits)}</dd>
            </div>
            <div>
              <dt>{tr("Valable jusqu'au")}</dt>
              <dd className={end !== null && isBeforeDay(end) ? 'ko' : undefined}>{formatCalendarDate(end, 'medium', '–')}</dd>
            </div>
            {user.CompanyName ? (
              <div>
                <dt>{tr('Compte')}</dt>
                <dd>{user.CompanyName}</dd>
              </div>
            ) : null}
          </dl>
          <p className="account-text">
            {tr(
              'Un SMS de 160 caractères (70 avec des caractères spéciaux ou des émojis) coûte le tarif de sa destination ; un SMS plus long en compte plusieurs. Une destination absente du tableau n\'est pas couverte par votre compte : ses numéros sont écartés à l\'envoi.',
            )}
          </p>
          <label className="credit-search">
            <Search size={14} aria-hidden />
            <input type="search" value={search} placeholder={tr('Pays ou indicatif')} aria-label={tr('Pays ou indicatif')} onChange={(e) => setSearch(e.target.value)} />
          </label>
          <div className="credit-rates">
            <table className="account-table">
              <thead>
                <tr>
                  <th>{tr('Destination')}</th>
                  <th>{tr('Indicatif')}</th>
                  <th className="num">{tr('Crédits par SMS')}</th>
                </tr>
              </thead>
              <tbody>
                {rates.length === 0 ? (
                  <tr>
                    <td colSpan={3} className="muted">
                      {search.trim() !== '' ? tr('Aucune destination ne correspond.') : tr('Aucun tarif sur ce compte.')}
                    </td>
                  </tr>
                ) : (
                  rates.map((r) => (
                    <tr key={`${r.CountryCode}:${r.Country}`}>
                      <td>{r.Country}</td>
                      <td>+{r.CountryCode}</td>
                      <td className="num">{formatCredits(r.Cost)}</td>
                    </tr>
                  ))
                )}
              </tbody>
            </table>
          </div>
        </>
      )}
    </AccountDialogFrame>
  );
}
