// The sending screen's rules that need no component: the filter merge, the head's figures, the batch settings as
// shown, the scheduled time and its checks, and the texts of the confirmation, the outcome and the progress.
import type {
  ApiCost,
  BatchPlan,
  CostEstimate,
  CostEstimateReply,
  Filters,
  SendOutcome,
  SendProgress,
  Selection,
} from '../../foundation/bridge/records';
import { formatDateTime, fromLocalInput, quietHourTerritories, toOffsetString } from '../../foundation/format/dates';
import { formatNumber, parseDecimal } from '../../foundation/format/numbers';
import { markText, tr, trCount } from '../../foundation/i18n';
import { creditText } from '../../shell/credit';

export const defaultLimit = 1000;
export const maxTestNumbers = 10;
export const progressPollInterval = 300;
export const rulesDelay = 400;
export const planDelay = 200;
export const minScheduleLead = 300_000;
export const maxScheduleLead = 7_776_000_000;
// Choosing "Planifier" on an empty field proposes this lead.
export const proposedLead = 30 * 60_000;

export type WhenMode = 'now' | 'later';

export const intervalUnits: readonly [string, number][] = [
  [markText('minutes'), 1],
  [markText('heures'), 60],
  [markText('jours'), 1440],
];

// Colours stay unique and ascending whatever the order of the clicks.
export function mergeFilters(current: Filters, patch: Partial<Filters>): Filters {
  const merged = { ...current, ...patch };
  return { ...merged, colors: [...new Set(merged.colors)].sort((a, b) => a - b) };
}

export function toggleColor(colors: readonly number[], code: number): number[] {
  return colors.includes(code) ? colors.filter((c) => c !== code) : [...colors, code].sort((a, b) => a - b);
}

export function leftOutParts(s: Selection): string[] {
  const parts: [number, string, string][] = [
    [s.invalid, markText('{n} numéro invalide'), markText('{n} numéros invalides')],
    [s.duplicate, markText('{n} doublon'), markText('{n} doublons')],
    [s.blocked, markText('{n} désabonnés (STOP) ou NPAI'), markText('{n} désabonnés (STOP) ou NPAI')],
    [s.filtered, markText('{n} filtré par le serveur au précédent envoi'), markText('{n} filtrés par le serveur au précédent envoi')],
    [s.alreadySent, markText('{n} déjà envoyé'), markText('{n} déjà envoyés')],
    [s.byColor, markText('{n} hors des couleurs choisies'), markText('{n} hors des couleurs choisies')],
    [s.byRules, markText('{n} écarté par le filtre sur les champs'), markText('{n} écartés par le filtre sur les champs')],
    [s.byLimit, markText('{n} au-delà de la limite'), markText('{n} au-delà de la limite')],
  ];
  return parts.filter(([n]) => n > 0).map(([n, one, many]) => trCount(n, one, many));
}

export function retainedSubline(s: Selection, total: number): string {
  const list = leftOutParts(s).join(', ');
  const values = { total: formatNumber(total), list };
  return list ? tr('sur {total} dans la liste ; écartés : {list}', values) : tr('sur {total} dans la liste', values);
}

export function landlineLine(n: number, vocalization: boolean): string {
  return vocalization
    ? trCount(
        n,
        'Dont {n} numéro de fixe en France métropolitaine : il recevra le message en appel vocal.',
        'Dont {n} numéros de fixes en France métropolitaine : ils recevront le message en appel vocal.',
      )
    : trCount(
        n,
        'Dont {n} numéro de fixe en France métropolitaine : sans la vocalisation (page Message), il ne recevra rien.',
        'Dont {n} numéros de fixes en France métropolitaine : sans la vocalisation (page Message), ils ne recevront rien.',
      );
}

// Why the send button is disabled, for its tooltip; null when it is enabled or busy (the busy line says why).
export function sendDisabledReason(s: Selection, total: number, blockers: string[]): string | null {
  if (blockers.length > 0) return tr("À régler avant d'envoyer : {list}", { list: blockers.join(' ; ') });
  if (s.selected === 0) return tr('Aucun destinataire retenu : {why}.', { why: retainedSubline(s, total) });
  return null;
}

// The estimate's cost, when one is shown, follows the count.
export function mainButtonLabel(selected: number, mode: WhenMode, cost: number | null): string {
  const later = mode === 'later';
  if (selected === 0) return later ? tr('Planifier la campagne') : tr('Envoyer la campagne');
  if (cost === null)
    return later
      ? trCount(selected, 'Planifier pour {n} destinataire', 'Planifier pour {n} destinataires')
      : trCount(selected, 'Envoyer à {n} destinataire', 'Envoyer à {n} destinataires');
  const credits = creditText(cost);
  return later
    ? trCount(selected, 'Planifier pour {n} destinataire · ≈ {credits}', 'Planifier pour {n} destinataires · ≈ {credits}', { credits })
    : trCount(selected, 'Envoyer à {n} destinataire · ≈ {credits}', 'Envoyer à {n} destinataires · ≈ {credits}', { credits });
}

// The largest unit that divides the interval exactly, so 90 minutes stays 90 minutes rather than 1.5 hours.
export function intervalView(minutes: number): { unit: number; shown: number } {
  const unit = [...intervalUnits].reverse().find(([, size]) => minutes > 0 && minutes % size === 0)?.[1] ?? 1;
  return { unit, shown: Math.max(1, Math.round(minutes / unit)) };
}

export function batchPlanText(plan: BatchPlan): string {
  const slots = plan.slots;
  const last = slots[slots.length - 1];
  const values = {
    batches: formatNumber(slots.length),
    last: formatDateTime(last?.at ?? null),
    count: formatNumber(last?.count ?? 0),
    first: formatDateTime(slots[0]?.at ?? null),
  };
  return slots[0]?.at
    ? tr(
        "{batches} tranches : la première le {first}, la dernière le {last} ({count} SMS). Toutes seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis.",
        values,
      )
    : tr(
        "{batches} tranches : la première tout de suite, la dernière le {last} ({count} SMS). Toutes seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis.",
        values,
      );
}

export function planLine(plan: BatchPlan, selected: number): { text: string; error: boolean } {
  if (plan.error) return { text: plan.error, error: true };
  if (plan.slots.length >= 2) return { text: batchPlanText(plan), error: false };
  return {
    text: tr('Les {n} destinataires tiennent en une seule tranche : envoi ordinaire.', { n: formatNumber(selected) }),
    error: false,
  };
}

// An input that cannot be read goes unchanged, so that the back end's refusal names it.
export function scheduledAtFor(mode: WhenMode, input: string): string | null {
  if (mode === 'now' || input === '') return null;
  const instant = fromLocalInput(input);
  return instant ? toOffsetString(instant) : input;
}

// The refusal of a scheduled time, checked before any operation is called; null when it may go.
export function scheduleProblem(input: string, now: Date): string | null {
  if (input.trim() === '') return tr("Choisissez la date et l'heure de l'envoi planifié.");
  const instant = fromLocalInput(input);
  if (!instant) return tr("Date de l'envoi planifié illisible.");
  const lead = instant.getTime() - now.getTime();
  if (lead < minScheduleLead) return tr('Un envoi planifié doit partir au moins 5 minutes plus tard.');
  if (lead > maxScheduleLead) return tr("L'envoi ne peut pas être planifié à plus de 90 jours.");
  return null;
}

export function quietBanner(
  strategy: string,
  mode: WhenMode,
  input: string,
  territories: Record<string, number>,
  now: Date,
): string | null {
  if (strategy !== 'commercial') return null;
  const scheduled = mode === 'later' ? fromLocalInput(input) : null;
  const quiet = quietHourTerritories(territories, scheduled ?? now);
  if (quiet.length === 0) return null;
  const list = quiet
    .map((q) =>
      trCount(q.count, '{n} destinataire {label} ({time} chez lui)', '{n} destinataires {label} ({time} chez eux)', {
        label: q.label,
        time: q.time,
      }),
    )
    .join(', ');
  return mode === 'later'
    ? tr(
        'Envoi commercial prévu hors des horaires autorisés (8 h – 21 h, hors dimanche et jours fériés) pour {list} : la plateforme différera leur envoi au prochain créneau autorisé.',
        { list },
      )
    : tr(
        'Envoi commercial hors des horaires autorisés (8 h – 21 h, hors dimanche et jours fériés) pour {list} : la plateforme différera leur envoi au prochain créneau autorisé.',
        { list },
      );
}

// A plan goes by batches only when it is known, has no error and more than one slot.
export function goesByBatches(enabled: boolean, plan: BatchPlan | null): boolean {
  return enabled && plan !== null && !plan.error && plan.slots.length > 1;
}

export interface Confirmation {
  title: string;
  text: string;
  action: string;
}

export function confirmation(cost: ApiCost, scheduledAt: string | null, plan: BatchPlan | null): Confirmation {
  const total = parseDecimal(cost.totalCost);
  const skippedCount = cost.filtered + cost.invalid;
  const skipped =
    skippedCount === 0
      ? ''
      : ' ' + trCount(skippedCount, '({n} numéro écarté par le serveur)', '({n} numéros écartés par le serveur)');
  const values = {
    credits: creditText(total),
    skipped,
    date: formatDateTime(scheduledAt),
    batches: formatNumber(plan?.slots.length ?? 0),
    last: formatDateTime(plan?.slots[plan.slots.length - 1]?.at ?? null),
  };
  const n = cost.ok;
  let title: string;
  let text: string;
  if (plan) {
    title = tr('Envoyer la campagne par tranches ?');
    text = scheduledAt
      ? trCount(
          n,
          "{n} destinataire va recevoir le SMS pour {credits}{skipped}, en {batches} tranches : la première le {date}, la dernière le {last}. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure.",
          "{n} destinataires vont recevoir le SMS pour {credits}{skipped}, en {batches} tranches : la première le {date}, la dernière le {last}. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure.",
          values,
        )
      : trCount(
          n,
          "{n} destinataire va recevoir le SMS pour {credits}{skipped}, en {batches} tranches : la première maintenant, la dernière le {last}. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure.",
          "{n} destinataires vont recevoir le SMS pour {credits}{skipped}, en {batches} tranches : la première maintenant, la dernière le {last}. Toutes les tranches seront planifiées sur le serveur : l'application pourra être fermée une fois l'envoi transmis. Le crédit est débité tout de suite ; les tranches pourront être annulées avant leur heure.",
          values,
        );
  } else if (scheduledAt) {
    title = tr('Planifier la campagne ?');
    text = trCount(
      n,
      "{n} destinataire va recevoir le SMS pour {credits}{skipped} le {date}. Cette opération ne peut pas être annulée (sauf annulation avant l'heure prévue).",
      "{n} destinataires vont recevoir le SMS pour {credits}{skipped} le {date}. Cette opération ne peut pas être annulée (sauf annulation avant l'heure prévue).",
      values,
    );
  } else {
    title = tr('Envoyer la campagne ?');
    text = trCount(
      n,
      '{n} destinataire va recevoir le SMS pour {credits}{skipped} maintenant. Cette opération ne peut pas être annulée.',
      '{n} destinataires vont recevoir le SMS pour {credits}{skipped} maintenant. Cette opération ne peut pas être annulée.',
      values,
    );
  }
  const left = creditText(Math.max(0, parseDecimal(cost.credits) - total));
  return {
    title,
    text: text + ' ' + tr('Il vous restera {credits}.', { credits: left }),
    action: plan || scheduledAt ? tr('Planifier') : tr('Envoyer'),
  };
}

function withTrailers(parts: string[], result: SendOutcome): string {
  return [parts.join(', ') + '.', result.error, result.saveError].filter((t): t is string => !!t).join(' ');
}

export function outcomeToast(result: SendOutcome): { text: string; level: 'info' | 'error' } {
  const n = formatNumber(result.ok);
  let first: string;
  if (result.batches > 1) {
    const batches = trCount(result.batches, '{n} tranche', '{n} tranches');
    first = result.last
      ? tr('{n} SMS en {batches}, la dernière le {date}', { n, batches, date: formatDateTime(result.last) })
      : tr('{n} SMS en {batches}', { n, batches });
  } else if (result.scheduled) {
    first = trCount(result.ok, '{n} SMS planifié pour le {date}', '{n} SMS planifiés pour le {date}', {
      date: formatDateTime(result.scheduled),
    });
  } else {
    first = trCount(result.ok, '{n} SMS envoyé', '{n} SMS envoyés');
  }
  const parts = [first, creditText(result.cost)];
  if (result.filtered > 0)
    parts.push(
      trCount(
        result.filtered,
        '{n} filtré par le serveur (STOP, NPAI, destination non couverte)',
        '{n} filtrés par le serveur (STOP, NPAI, destination non couverte)',
      ),
    );
  if (result.invalid > 0) parts.push(trCount(result.invalid, '{n} refusé comme invalide', '{n} refusés comme invalides'));
  return { text: withTrailers(parts, result), level: result.error ? 'error' : 'info' };
}

export function testOutcomeText(result: SendOutcome): string {
  const parts = [
    trCount(result.ok, 'Test envoyé à {n} numéro ({credits})', 'Test envoyé à {n} numéros ({credits})', {
      credits: creditText(result.cost),
    }),
  ];
  if (result.filtered > 0)
    parts.push(
      trCount(result.filtered, '{n} filtré (STOP, NPAI ou destination non couverte)', '{n} filtrés (STOP, NPAI ou destination non couverte)'),
    );
  if (result.invalid > 0) parts.push(trCount(result.invalid, '{n} refusé comme invalide', '{n} refusés comme invalides'));
  return withTrailers(parts, result);
}

export interface ProgressKind {
  test: boolean;
  scheduled: boolean;
}

export interface ProgressView {
  title: string;
  line: string;
  // Null while the bar moves without a known end.
  percent: number | null;
  counts: string;
}

export function progressView(kind: ProgressKind, p: SendProgress | null): ProgressView {
  const scheduled = p ? p.scheduled : kind.scheduled;
  const title = kind.test ? tr('Envoi du test') : scheduled ? tr('Planification de la campagne') : tr('Envoi de la campagne');
  const phase = p?.phase ?? 'prepare';
  let line: string;
  if (phase === 'finish') line = tr('Enregistrement du résultat dans la campagne…');
  else if (phase === 'send' && p) {
    const values = { batch: formatNumber(p.batch), batches: formatNumber(p.batches) };
    if (p.batches > 1)
      line = kind.test
        ? tr('Envoi aux numéros de test : tranche {batch} sur {batches}…', values)
        : scheduled
          ? tr('Planification sur le serveur : tranche {batch} sur {batches}…', values)
          : tr('Envoi en cours : tranche {batch} sur {batches}…', values);
    else
      line = kind.test ? tr('Envoi aux numéros de test…') : scheduled ? tr('Planification sur le serveur…') : tr('Envoi en cours…');
  } else line = tr('Préparation des messages…');
  const determinate = p !== null && (phase === 'send' || phase === 'finish') && p.total > 0;
  if (!determinate) {
    return {
      title,
      line,
      percent: null,
      counts: p && p.total > 0 ? trCount(p.total, '{n} destinataire', '{n} destinataires') : '',
    };
  }
  let counts = trCount(p.total, '{done} / {n} destinataire transmis', '{done} / {n} destinataires transmis', {
    done: formatNumber(p.done),
  });
  if (p.ok > 0) counts += ' · ' + trCount(p.ok, '{n} accepté', '{n} acceptés');
  return { title, line, percent: Math.min(100, Math.round((p.done / p.total) * 100)), counts };
}

export const estimateDelay = 600;

// The estimate as the screen keeps it: the balance read as a number, whatever form the service gave it in.
export interface ShownEstimate {
  estimate: CostEstimate;
  balance: number;
  validBefore: string | null;
}

export function shownEstimate(reply: CostEstimateReply): ShownEstimate {
  return {
    estimate: reply.estimate,
    balance: parseDecimal(reply.credits ?? 0),
    validBefore: typeof reply.creditsValidBefore === 'string' && reply.creditsValidBefore !== '' ? reply.creditsValidBefore : null,
  };
}

export function partsFigure(e: CostEstimate): string {
  return e.minParts === e.maxParts
    ? formatNumber(e.maxParts)
    : tr('{min} à {max}', { min: formatNumber(e.minParts), max: formatNumber(e.maxParts) });
}

// The notes under the figures, each only when it applies, in the order the user should read them.
export function estimateNotes(e: CostEstimate): { text: string; error: boolean }[] {
  const notes: { text: string; error: boolean }[] = [];
  if (e.notCovered > 0)
    notes.push({
      text: trCount(
        e.notCovered,
        '{n} numéro vers des destinations non couvertes par votre compte ({countries}) : il sera écarté.',
        '{n} numéros vers des destinations non couvertes par votre compte ({countries}) : ils seront écartés.',
        { countries: e.notCoveredCountries.join(', ') },
      ),
      error: false,
    });
  if (e.unicode > 0)
    notes.push({
      text: trCount(
        e.unicode,
        '{n} message en Unicode (70 caractères par SMS au lieu de 160).',
        '{n} messages en Unicode (70 caractères par SMS au lieu de 160).',
      ),
      error: false,
    });
  if (e.tooLong > 0)
    notes.push({
      text: trCount(e.tooLong, '{n} message dépasse 8 SMS : raccourcissez le message.', '{n} messages dépassent 8 SMS : raccourcissez le message.'),
      error: true,
    });
  return notes;
}
