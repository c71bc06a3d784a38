import { beforeEach, describe, expect, it } from 'vitest';
import type { ApiCost, CostEstimate, SendOutcome, SendingRow, Selection } from '../../foundation/bridge/records';
import { toLocalInput } from '../../foundation/format/dates';
import { setPageLanguage } from '../../foundation/i18n';
import { readWholeNumber } from '../../widgets/NumberField';
import {
  confirmation,
  estimateNotes,
  intervalView,
  mainButtonLabel,
  mergeFilters,
  outcomeToast,
  partsFigure,
  progressView,
  quietBanner,
  retainedSubline,
  sendDisabledReason,
  scheduleProblem,
  shownEstimate,
  testOutcomeText,
} from './send';
import { formatCredits } from '../../shell/credit';
import { groupSendings } from './sendings';

beforeEach(() => setPageLanguage('fr'));

// French groups digits with a narrow no-break space.
const plain = (text: string) => text.replace(/[\u202f\u00a0]/g, ' ');

const selection = (s: Partial<Selection> = {}): Selection => ({
  selected: 0,
  invalid: 0,
  duplicate: 0,
  blocked: 0,
  filtered: 0,
  alreadySent: 0,
  byColor: 0,
  byRules: 0,
  byLimit: 0,
  landlines: 0,
  territories: {},
  ...s,
});

const outcome = (o: Partial<SendOutcome> = {}): SendOutcome => ({
  ok: 0,
  filtered: 0,
  invalid: 0,
  cost: 0,
  batches: 1,
  last: null,
  scheduled: null,
  error: null,
  saveError: null,
  ...o,
});

const cost = (c: Partial<ApiCost> = {}): ApiCost => ({ insufficientCredits: false, totalCost: 10, credits: 100, ok: 10, filtered: 0, invalid: 0, ...c });

describe('the number field reading', () => {
  it.each([
    ['1 500', 1000, 1500],
    ['1\u202f500', 1000, 1500],
    ['2,6', 1000, 3],
    ['', 1000, 1000],
    ['abc', 1000, 1000],
    ['0', 1000, 1],
    ['-4', 1000, 1],
  ])('reads %j (value %d) as %d', (text, value, expected) => {
    expect(readWholeNumber(text, value)).toBe(expected);
  });

  it('clamps to the upper bound when one is given', () => {
    expect(readWholeNumber('50', 5, 1, 10)).toBe(10);
  });
});

describe('the filters and the head', () => {
  it('merges a change into the whole filter set and keeps the colours unique and ascending', () => {
    const current = { limit: null, rules: [], any: false, allowDuplicates: false, colors: [5, 2], colorNone: true };
    expect(mergeFilters(current, { colors: [7, 2, 2] })).toEqual({ ...current, colors: [2, 7] });
  });

  it('lists only what is left out, in order, with singular and plural forms', () => {
    expect(retainedSubline(selection(), 12)).toBe('sur 12 dans la liste');
    expect(plain(retainedSubline(selection({ invalid: 1, duplicate: 2, blocked: 1, byLimit: 3, byRules: 1 }), 1500))).toBe(
      'sur 1 500 dans la liste ; écartés : 1 numéro invalide, 2 doublons, 1 désabonnés (STOP) ou NPAI, 1 écarté par le filtre sur les champs, 3 au-delà de la limite',
    );
  });

  it.each([
    [0, 'now', null, 'Envoyer la campagne'],
    [0, 'later', null, 'Planifier la campagne'],
    [1, 'now', null, 'Envoyer à 1 destinataire'],
    [3, 'later', null, 'Planifier pour 3 destinataires'],
    [3, 'now', 2.5, 'Envoyer à 3 destinataires · ≈ 2,5 crédits'],
  ] as const)('labels the main button for %d retained in %s mode', (selected, mode, estimate, label) => {
    expect(mainButtonLabel(selected, mode, estimate)).toBe(label);
  });

  it.each([
    [selection({ selected: 3 }), [], null],
    [selection({ alreadySent: 4 }), [], /^Aucun destinataire retenu : sur 4 dans la liste ; écartés : 4 déjà envoyés\.$/],
    [selection({ selected: 3 }), ['Le message est vide.', 'Choisissez un expéditeur.'], "À régler avant d'envoyer : Le message est vide. ; Choisissez un expéditeur."],
  ] as const)('says why the send button is disabled (%#)', (s, blockers, reason) => {
    const text = sendDisabledReason(s, 4, [...blockers]);
    if (reason === null || typeof reason === 'string') expect(text).toBe(reason);
    else expect(plain(text ?? '')).toMatch(reason);
  });

  it.each([
    [1440, 1440, 1],
    [90, 1, 90],
    [120, 60, 2],
    [0, 1, 1],
  ])('shows an interval of %d minutes in units of %d minutes, as %d', (minutes, unit, shown) => {
    expect(intervalView(minutes)).toEqual({ unit, shown });
  });
});

describe('the scheduled time', () => {
  const now = new Date('2026-03-10T10:00:00Z');
  const input = (ms: number) => toLocalInput(new Date(now.getTime() + ms));

  it.each([
    ['', "Choisissez la date et l'heure de l'envoi planifié."],
    ['demain', "Date de l'envoi planifié illisible."],
    [input(4 * 60_000), 'Un envoi planifié doit partir au moins 5 minutes plus tard.'],
    [input(91 * 86_400_000), "L'envoi ne peut pas être planifié à plus de 90 jours."],
  ])('refuses %j', (text, problem) => {
    expect(scheduleProblem(text, now)).toBe(problem);
  });

  it('lets a time 5 minutes and a few seconds ahead pass', () => {
    // The field has minutes only: the instant it names lies 6 minutes ahead of a now at 10:00:00 minus 50 s.
    expect(scheduleProblem(input(6 * 60_000), new Date(now.getTime() + 50_000))).toBeNull();
  });

  it('warns of quiet hours only for a commercial message, with the weekday on a Sunday', () => {
    const sunday = new Date('2026-03-15T10:00:00Z');
    expect(quietBanner('notification', 'now', '', { FR: 3 }, sunday)).toBeNull();
    const banner = quietBanner('commercial', 'now', '', { FR: 3 }, sunday) ?? '';
    expect(banner).toMatch(/^Envoi commercial hors des horaires autorisés/);
    expect(banner).toMatch(/3 destinataires .*\(dimanche .* chez eux\)/);
    expect(quietBanner('commercial', 'now', '', { FR: 3 }, now)).toBeNull();
  });
});

describe('the confirmation', () => {
  it('gives the ordinary confirmation for a plan of one slot', () => {
    const c = confirmation(cost({ ok: 1, totalCost: 1 }), null, null);
    expect(c.title).toBe('Envoyer la campagne ?');
    expect(c.action).toBe('Envoyer');
    expect(c.text).toBe('1 destinataire va recevoir le SMS pour 1 crédit maintenant. Cette opération ne peut pas être annulée. Il vous restera 99 crédits.');
  });

  it('counts the numbers left out by the server together, and never shows a negative remainder', () => {
    const c = confirmation(cost({ ok: 8, filtered: 1, invalid: 1, totalCost: '12,5', credits: '3' }), null, null);
    expect(c.text).toBe(
      '8 destinataires vont recevoir le SMS pour 12,5 crédits (2 numéros écartés par le serveur) maintenant. Cette opération ne peut pas être annulée. Il vous restera 0 crédit.',
    );
  });

  it('states the batches and schedules them', () => {
    const plan = { slots: [{ count: 5 }, { count: 5, at: '2026-03-10T12:00:00+01:00' }], error: null };
    const c = confirmation(cost(), null, plan);
    expect(c.title).toBe('Envoyer la campagne par tranches ?');
    expect(c.action).toBe('Planifier');
    expect(c.text).toMatch(/^10 destinataires vont recevoir le SMS pour 10 crédits, en 2 tranches : la première maintenant, la dernière le /);
  });
});

describe('the outcome toasts', () => {
  it.each([
    [outcome({ ok: 3, cost: 3 }), '3 SMS envoyés, 3 crédits.', 'info'],
    [outcome({ ok: 1, cost: 1, scheduled: '2026-03-10T12:00:00+01:00' }), /^1 SMS planifié pour le .+, 1 crédit\.$/, 'info'],
    [outcome({ ok: 9, cost: 9, batches: 3 }), '9 SMS en 3 tranches, 9 crédits.', 'info'],
    [
      outcome({ ok: 2, cost: 2, filtered: 1, invalid: 2, error: 'Coupure.', saveError: 'Disque plein.' }),
      '2 SMS envoyés, 2 crédits, 1 filtré par le serveur (STOP, NPAI, destination non couverte), 2 refusés comme invalides. Coupure. Disque plein.',
      'error',
    ],
  ] as const)('reports %#', (result, text, level) => {
    const toast = outcomeToast(result);
    if (typeof text === 'string') expect(toast.text).toBe(text);
    else expect(toast.text).toMatch(text);
    expect(toast.level).toBe(level);
  });

  it('reports a test to 3 numbers of which 1 is filtered', () => {
    expect(testOutcomeText(outcome({ ok: 2, cost: 2, filtered: 1 }))).toBe(
      'Test envoyé à 2 numéros (2 crédits), 1 filtré (STOP, NPAI ou destination non couverte).',
    );
  });
});

describe('the progress dialog', () => {
  const kind = { test: false, scheduled: false };
  const p = { test: false, scheduled: false, phase: 'send' as const, done: 0, total: 0, ok: 0, batch: 1, batches: 1 };

  it('prepares with a moving bar until the phase is send with a total', () => {
    expect(progressView(kind, null)).toEqual({ title: 'Envoi de la campagne', line: 'Préparation des messages…', percent: null, counts: '' });
    expect(progressView(kind, { ...p, phase: 'prepare', total: 40 })).toMatchObject({ percent: null, counts: '40 destinataires' });
    expect(progressView(kind, { ...p, total: 0 }).percent).toBeNull();
  });

  it('counts what was handed over and accepted', () => {
    expect(progressView(kind, { ...p, done: 1, total: 3, ok: 1 })).toEqual({
      title: 'Envoi de la campagne',
      line: 'Envoi en cours…',
      percent: 33,
      counts: '1 / 3 destinataires transmis · 1 accepté',
    });
    expect(progressView({ test: false, scheduled: true }, { ...p, scheduled: true, batch: 2, batches: 4, done: 5, total: 4 })).toMatchObject({
      title: 'Planification de la campagne',
      line: 'Planification sur le serveur : tranche 2 sur 4…',
      percent: 100,
    });
  });
});

describe('the sendings groups', () => {
  const now = new Date('2026-03-10T10:00:00Z');
  const row = (r: Partial<SendingRow>): SendingRow => ({
    id: 1,
    groupId: 1,
    kind: 'real',
    campaignName: 'Soldes',
    requestedAt: '2026-03-09 09:00:00',
    scheduledFor: null,
    status: 'sent',
    nbRequested: 10,
    nbOk: 9,
    nbFiltered: 1,
    nbInvalid: 0,
    totalCost: 9,
    error: null,
    batchIndex: 1,
    batchCount: 1,
    ...r,
  });
  const threeBatches = (third: Partial<SendingRow>) => [
    row({ id: 5, groupId: 5, batchCount: 3, scheduledFor: '2026-03-10 09:00:00' }),
    row({ id: 6, groupId: 5, batchIndex: 2, batchCount: 3, status: 'error', error: 'Refusé.', scheduledFor: '2026-03-10 10:00:00' }),
    row({ id: 7, groupId: 5, batchIndex: 3, batchCount: 3, status: 'scheduled', ...third }),
  ];

  it('reads a group with one batch still to come as in progress, then as interrupted once its time has passed', () => {
    const [group] = groupSendings(threeBatches({ scheduledFor: '2026-03-10 12:00:00' }), now);
    expect(group).toMatchObject({ upcoming: 1, status: 'En cours (1 à venir)', error: 'Refusé.', firstAt: '2026-03-10 09:00:00', lastAt: '2026-03-10 12:00:00' });
    expect(groupSendings(threeBatches({ scheduledFor: '2026-03-10 10:30:00' }), now)[0]).toMatchObject({ upcoming: 0, status: 'Interrompu' });
  });

  it('counts neither accepted numbers nor cost of cancelled batches, but keeps their requested and refused numbers', () => {
    const [group] = groupSendings([row({ id: 2, groupId: 2 }), row({ id: 3, groupId: 2, status: 'cancelled', nbInvalid: 1 })], now);
    expect(group).toMatchObject({ requested: 20, ok: 9, filtered: 2, invalid: 1, cost: 9, status: 'Partiellement annulé' });
  });

  // 1,131 recipients in batches of 1,000 at 0.045: 45 + 5.895 in binary is 50.894999…, shown "50,89".
  it('adds the batches’ costs up exactly, so that a half rounds up', () => {
    const [group] = groupSendings([row({ id: 8, groupId: 8, totalCost: 45 }), row({ id: 9, groupId: 8, batchIndex: 2, totalCost: 5.895 })], now);
    expect(group.cost).toBe(50.895);
    expect(formatCredits(group.cost)).toBe('50,9');
  });

  it('says what another copy’s send in progress or interrupted holds, and nothing of this copy’s own', () => {
    const theirs = 'Envoi en cours dans une autre copie de la campagne, ou interrompu : le message est peut-être parti.';
    expect(groupSendings([row({ status: 'pending', error: theirs })], now)[0]).toMatchObject({ status: 'En cours', error: theirs });
    expect(groupSendings([row({ status: 'pending' })], now)[0]).toMatchObject({ status: 'En cours', error: null });
  });

  it.each([
    [['cancelled', 'cancelled'], 'Annulé'],
    [['pending'], 'En cours'],
    [['empty'], "Rien d'accepté"],
    [['sent', 'sent'], 'Envoyé'],
  ] as const)('gives the status of %j', (statuses, text) => {
    const rows = statuses.map((status, i) => row({ id: i + 1, status }));
    expect(groupSendings(rows, now)[0].status).toBe(text);
  });

  // A send of three requests whose later ones were never posted keeps fewer rows than its request count.
  it.each([
    [['sent'], 'Interrompu'],
    [['sent', 'sent'], 'Interrompu'],
    [['empty'], 'Interrompu'],
    [['sent', 'pending', 'pending'], 'En cours'],
    [['sent', 'sent', 'sent'], 'Envoyé'],
  ] as const)('reads the rows %j of a send of three requests', (statuses, text) => {
    const rows = statuses.map((status, i) => row({ id: i + 1, batchIndex: i + 1, batchCount: 3, status }));
    expect(groupSendings(rows, now)[0].status).toBe(text);
  });

  it('gives every batch in the future as scheduled, and lists the groups newest first', () => {
    const rows = [row({ id: 1 }), row({ id: 4, groupId: 4, status: 'scheduled', scheduledFor: '2026-03-11 08:00:00' })];
    expect(groupSendings(rows, now).map((g) => [g.id, g.status])).toEqual([
      [4, 'Planifié'],
      [1, 'Envoyé'],
    ]);
  });
});

describe('the cost estimate', () => {
  const estimate = (e: Partial<CostEstimate> = {}): CostEstimate => ({
    recipients: 3,
    notCovered: 0,
    notCoveredCountries: [],
    sms: 3,
    cost: 0.1,
    minParts: 1,
    maxParts: 1,
    unicode: 0,
    tooLong: 0,
    byDestination: [],
    ...e,
  });

  it.each([
    [estimate(), []],
    [
      estimate({ notCovered: 2, notCoveredCountries: ['+999', 'Suisse'], unicode: 1, tooLong: 3 }),
      [
        ['2 numéros vers des destinations non couvertes par votre compte (+999, Suisse) : ils seront écartés.', false],
        ['1 message en Unicode (70 caractères par SMS au lieu de 160).', false],
        ['3 messages dépassent 8 SMS : raccourcissez le message.', true],
      ],
    ],
    [estimate({ unicode: 2, tooLong: 1 }), [['2 messages en Unicode (70 caractères par SMS au lieu de 160).', false], ['1 message dépasse 8 SMS : raccourcissez le message.', true]]],
  ])('lists only the notes that apply, in order', (e, notes) => {
    expect(estimateNotes(e).map((n) => [n.text, n.error])).toEqual(notes);
  });

  it('shows one part count or the range, and reads the balance whatever its form', () => {
    expect(partsFigure(estimate({ minParts: 2, maxParts: 2 }))).toBe('2');
    expect(partsFigure(estimate({ minParts: 1, maxParts: 3 }))).toBe('1 à 3');
    expect(shownEstimate({ estimate: estimate(), credits: '12,5', creditsValidBefore: '' })).toMatchObject({ balance: 12.5, validBefore: null });
    expect(shownEstimate({ estimate: estimate(), credits: null, creditsValidBefore: '2027-01-01' })).toMatchObject({ balance: 0, validBefore: '2027-01-01' });
  });
});
