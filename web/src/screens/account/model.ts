// The account dialogs' rules apart from their components: the sender name check, the senders table, the
// rates search and the questions and outcomes of a cancellation of scheduled sendings.
import type { Rate, ScheduledSending, Senders } from '../../foundation/bridge/records';
import { formatNumber } from '../../foundation/format/numbers';
import { pageLocale, tr, trCount } from '../../foundation/i18n';
import { formatCredits, sumCredits } from '../../shell/credit';

// The problem of the name typed, nothing for an empty field or an acceptable name.
export function senderNameProblem(typed: string): string | null {
  const name = typed.trim();
  if (name === '') return null;
  if (!/^[A-Za-z0-9]+$/.test(name)) return tr('Lettres sans accent et chiffres seulement, sans espace ni ponctuation.');
  if (name.length < 3 || name.length > 11) return tr('De 3 à 11 caractères.');
  if (!/[A-Za-z]/.test(name)) return tr('Au moins une lettre : un numéro de téléphone ne se déclare pas.');
  return null;
}

export type SenderStatus = 'ok' | 'pending' | 'blocked';

export interface SenderRow {
  name: string;
  status: SenderStatus;
  isDefault: boolean;
}

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

// Validated first, then waiting, then refused, in the service's order within each.
export function senderRows(senders: Senders, defaultSender: string | null): SenderRow[] {
  const rows: SenderRow[] = [];
  for (const status of ['ok', 'pending', 'blocked'] as const)
    for (const name of senders[status])
      rows.push({ name, status, isDefault: status === 'ok' && defaultSender !== null && same(name, defaultSender) });
  return rows;
}

export function isKnownSender(senders: Senders, name: string): boolean {
  return [...senders.ok, ...senders.pending, ...senders.blocked].some((s) => same(s, name));
}

// A default sender that is no longer validated (deleted or refused) stops being proposed.
export function defaultIsStale(senders: Senders, defaultSender: string | null): boolean {
  return defaultSender !== null && !senders.ok.some((s) => same(s, defaultSender));
}

// The service's reasons when it accepted none of the names, else null.
export function refusalText(reply: unknown): string | null {
  if (!reply || typeof reply !== 'object') return null;
  const { OK: accepted, ERRORS: errors } = reply as { OK?: unknown; ERRORS?: unknown };
  if (!errors || typeof errors !== 'object' || Array.isArray(errors)) return null;
  const reasons = Object.values(errors as Record<string, unknown>).map(String);
  if (reasons.length === 0 || (Array.isArray(accepted) && accepted.length > 0)) return null;
  return tr('Expéditeur refusé : {reason}', { reason: reasons.join(' ') });
}

// Sorted by country in the page's language; the search matches a country's name, or the start of its code
// however the code is typed ("+33", "0033", "33").
export function shownRates(rates: readonly Rate[], search: string): Rate[] {
  const text = search.trim().toLowerCase();
  const digits = text.replace(/\D/g, '').replace(/^0+/, '');
  const collator = new Intl.Collator(pageLocale());
  return rates
    .filter(
      (r) => text === '' || String(r.Country ?? '').toLowerCase().includes(text) || (digits !== '' && String(r.CountryCode ?? '').startsWith(digits)),
    )
    .sort((a, b) => collator.compare(String(a.Country ?? ''), String(b.Country ?? '')));
}

export interface CancelQuestion {
  title: string;
  text: string;
  cancelLabel: string;
  keepLabel: string;
}

const count = (n: unknown) => Number(n) || 0;

export function cancelQuestion(sendings: readonly ScheduledSending[]): CancelQuestion {
  const n = sendings.length;
  const sms = formatNumber(sendings.reduce((total, s) => total + count(s.NbSMS), 0));
  const cost = sumCredits(sendings.map((s) => count(s.Cost)));
  const values = { count: formatNumber(n), sms, credits: formatCredits(cost) };
  // "crédit" agrees with the amount itself, not with the number of sendings.
  const text =
    n === 1
      ? trCount(
          cost,
          'Annuler cet envoi planifié ({sms} SMS) ? Il ne partira pas et {credits} crédit vous est rendu.',
          'Annuler cet envoi planifié ({sms} SMS) ? Il ne partira pas et {credits} crédits vous sont rendus.',
          values,
        )
      : trCount(
          cost,
          'Annuler ces {count} envois planifiés ({sms} SMS) ? Ils ne partiront pas et {credits} crédit vous est rendu.',
          'Annuler ces {count} envois planifiés ({sms} SMS) ? Ils ne partiront pas et {credits} crédits vous sont rendus.',
          values,
        );
  return {
    title: tr('Annuler la planification ?'),
    text,
    cancelLabel: n === 1 ? tr("Annuler l'envoi") : tr('Annuler les envois'),
    keepLabel: n === 1 ? tr('Le garder') : tr('Les garder'),
  };
}

export function cancelledText(n: number): string {
  return trCount(n, 'Envoi planifié annulé, crédit rendu.', '{n} envois planifiés annulés, crédit rendu.', { n: formatNumber(n) });
}
