// The account's credit as the shell and the send screen show it: balance, end date and the alerts.
import type { AccountUser } from '../foundation/bridge/records';
import { formatCalendarDate, isBeforeDay, isWithinDays, parisToday } from '../foundation/format/dates';
import { formatNumber } from '../foundation/format/numbers';
import { tr, trCount } from '../foundation/i18n';

export interface CreditAlert {
  key: 'credits-expired' | 'credits-expiring';
  text: string;
}

export interface CreditState {
  credits: number | null;
  end: string | null;
  expired: boolean;
  alerts: CreditAlert[];
}

const twoDecimals = (n: number) => formatNumber(n, { maximumFractionDigits: 2 });

// Amounts added up in whole millionths of a credit: a sum of their binary values drifts off the decimals
// (0.7 + 0.1 + 0.005 gives 0.8049999999999999) and is then shown rounded the wrong way.
export function sumCredits(amounts: Iterable<number>): number {
  let millionths = 0;
  for (const n of amounts) millionths += Math.round(n * 1e6);
  return millionths / 1e6;
}

// A bare amount, as figures and table cells show it.
export function formatCredits(n: number): string {
  return twoDecimals(n);
}

export function creditText(n: number): string {
  return trCount(n, '{n} crédit', '{n} crédits', { n: twoDecimals(n) });
}

export function creditState(user: AccountUser | null | undefined, today: string = parisToday()): CreditState {
  const credits = user && typeof user.Credits === 'number' ? user.Credits : null;
  const end = user && typeof user.CreditsValidBefore === 'string' && user.CreditsValidBefore !== '' ? user.CreditsValidBefore : null;
  const expired = end !== null && isBeforeDay(end, today);
  const alerts: CreditAlert[] = [];
  if (end !== null && credits !== null && credits > 0) {
    const date = formatCalendarDate(end, 'medium');
    if (expired) alerts.push({ key: 'credits-expired', text: tr('Votre crédit a expiré le {date}.', { date }) });
    else if (isWithinDays(end, 30, today))
      alerts.push({
        key: 'credits-expiring',
        text: trCount(credits, 'Votre {n} crédit SMS expire le {date}.', 'Vos {n} crédits SMS expirent le {date}.', {
          n: twoDecimals(credits),
          date,
        }),
      });
  }
  return { credits, end, expired, alerts };
}

export function creditSummary(state: CreditState): string {
  const credits = state.credits === null ? '–' : creditText(state.credits);
  if (state.end === null) return tr('Crédit : {credits}', { credits });
  return tr("Crédit : {credits}, valable jusqu'au {date}", { credits, date: formatCalendarDate(state.end, 'medium') });
}

// "expiré le …" or "expire le …" under the balance, when an alert exists.
export function creditEndText(state: CreditState): string {
  const date = formatCalendarDate(state.end, 'short');
  return state.expired ? tr('expiré le {date}', { date }) : tr('expire le {date}', { date });
}
