import { beforeEach, describe, expect, it } from 'vitest';
import { setAccountZone } from '../foundation/format/dates';
import { setPageLanguage } from '../foundation/i18n';
import { creditState, creditSummary } from './credit';
import { docInfo } from './docInfo.fixture';
import { syncAgeText } from '../widgets/syncAge';
import { importToast } from './importToast';
import { addNotification, counterText, unreadCount, type ShellNotification } from './notifications';
import { bannerPoints, stepBadges, windowTitle, type StepPoint, type Steps } from './steps';

beforeEach(() => setPageLanguage('fr'));

const note = (text: string, important = false) => ({ text, level: 'info' as const, important, campaign: null, action: null });

describe('notifications', () => {
  it('numbers them one above the newest, keeps 100 and drops the oldest', () => {
    let list: ShellNotification[] = [];
    for (let i = 1; i <= 101; ++i) list = addNotification(list, note(`n${i}`));
    expect(list).toHaveLength(100);
    expect(list[0]).toMatchObject({ id: 101, text: 'n101' });
    expect(list.at(-1)!.text).toBe('n2');
  });

  it('counts as unread only the important ones made after the last opening, and shows 99+ from 100', () => {
    const seen = '2026-12-15T10:00:00.000Z';
    let list = addNotification([], note('old', true), new Date('2026-12-15T09:00:00Z'));
    list = addNotification(list, note('short'), new Date('2026-12-15T11:00:00Z'));
    list = addNotification(list, note('long', true), new Date('2026-12-15T11:00:01Z'));
    expect(unreadCount(list, seen)).toBe(1);
    expect(unreadCount(list, '')).toBe(2);
    expect([99, 100, 250].map(counterText)).toEqual(['99', '99+', '99+']);
  });
});

describe('credit state', () => {
  const user = (Credits: number, CreditsValidBefore: string | null) => ({ Credits, CreditsValidBefore, CompanyName: 'X', Rates: [] });
  const today = '2026-12-15';

  it.each([
    ['an end already past with credit', user(12.5, '2026-12-01'), ['credits-expired'], true],
    ['an end within 30 days, the 30th included', user(3, '2027-01-14'), ['credits-expiring'], false],
    ['an end today', user(3, '2026-12-15'), ['credits-expiring'], false],
    ['an end after 30 days', user(3, '2027-01-15'), [], false],
    ['no credit left and a past end', user(0, '2026-11-01'), [], true],
    ['no end date', user(40, null), [], false],
  ])('%s', (_, record, keys, expired) => {
    const state = creditState(record, today);
    expect(state.alerts.map((a) => a.key)).toEqual(keys);
    expect(state.expired).toBe(expired);
  });

  it('words the alerts with the count and the date', () => {
    expect(creditState(user(1, '2027-01-02'), today).alerts[0].text).toBe('Votre 1 crédit SMS expire le 2 janv. 2027.');
    expect(creditState(user(1250.456, '2027-01-02'), today).alerts[0].text).toBe('Vos 1\u202f250,46 crédits SMS expirent le 2 janv. 2027.');
    expect(creditSummary(creditState(user(2, null), today))).toBe('Crédit : 2 crédits');
    expect(creditSummary(creditState(null, today))).toBe('Crédit : –');
  });
});

describe('step badges', () => {
  const point = (step: StepPoint['step'], status: string, id = `${step}-${status}`): StepPoint => ({ id, step, status, summary: `${step} ${status}` });
  const steps = (over: Partial<Steps> = {}): Steps => ({ total: 3, points: [], lastSent: null, nextScheduled: null, upcoming: 0, selected: 3, ...over });
  const counts = (total: number) => ({ total, ok: total, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 });
  const withText = docInfo({ counts: counts(3), message: { ...docInfo().message, text: 'Bonjour' } });

  it('shows only the recipient count while the steps are unknown', () => {
    expect(stepBadges(withText, null)).toEqual({ recipients: { text: '3', title: '3 destinataires dans la liste' } });
  });

  it('turns the points into tones and counts per step', () => {
    const badges = stepBadges(withText, steps({ points: [point('recipients', 'warn'), point('message', 'error'), point('send', 'warn')] }));
    expect(badges.recipients).toMatchObject({ text: '3', tone: 'warn' });
    expect(badges.message).toMatchObject({ text: 'À compléter', tone: 'ko' });
    expect(badges.checklist).toMatchObject({ text: '3 points à voir', tone: 'ko' });
    expect(badges.send).toMatchObject({ text: '1 point à voir', tone: 'warn' });
    expect(badges.checklist!.title.split('\n')).toEqual([
      '• recipients warn',
      '• message error',
      '• send warn',
      "Vérifications faites sur l'ordinateur ; la checklist vérifie aussi l'expéditeur et le crédit auprès du serveur.",
    ]);
  });

  // The check list screen's chips count its errors and its warnings; once it has run for the summary shown, the
  // navigation's badge counts the same points, the service's findings included.
  const item = (status: string, summary = status) => ({ status, summary });
  const offline = [point('recipients', 'warn', 'invalid'), point('recipients', 'warn', 'landlines'), point('message', 'warn', 'fields'), point('send', 'warn', 'test')];
  const campaigns: [string, StepPoint[], { status: string; summary: string }[] | 'other summary' | null, string | undefined, string | undefined][] = [
    ['not yet checked', offline, null, '4 points à voir', 'warn'],
    ['a destination the account does not cover', offline, [...offline, item('warn', 'Destinations'), item('ok'), item('info')], '5 points à voir', 'warn'],
    ['a sender the service refused', [], [item('error', 'Expéditeur'), item('unknown'), item('ok')], '1 point à voir', 'ko'],
    ['an error besides three warnings', offline.slice(1), [item('error'), ...offline.slice(1), item('ok')], '4 points à voir', 'ko'],
    ['nothing to see once checked', [], [item('ok'), item('info'), item('unknown')], undefined, undefined],
    ['a check list of a campaign since changed', offline, 'other summary', '4 points à voir', 'warn'],
  ];
  it.each(campaigns)('counts in the check list badge the points of the check list: %s', (_name, points, items, text, tone) => {
    const checked = items === null ? null : items === 'other summary' ? { info: docInfo(), items: [item('warn'), item('warn')] } : { info: withText, items };
    const badge = stepBadges(withText, steps({ points }), checked).checklist;
    expect(badge?.text).toBe(text);
    expect(badge?.tone).toBe(tone);
    if (Array.isArray(items) && badge)
      expect(badge.title.split('\n')).toEqual(items.filter((i) => i.status === 'error' || i.status === 'warn').map((i) => `• ${i.summary}`));
  });

  it('says what the message needs, or that it is ready', () => {
    expect(stepBadges(docInfo({ counts: counts(3) }), steps()).message!.text).toBe('À rédiger');
    expect(stepBadges(withText, steps()).message).toMatchObject({ text: 'Prêt', tone: 'ok' });
    expect(stepBadges(withText, steps()).send).toMatchObject({ text: '3', title: '3 destinataires retenus par les filtres' });
  });

  it('after a sending with nothing left to send, drops the message badge and the banner and dates the send badge', () => {
    const done = steps({ points: [point('message', 'warn')], lastSent: '2026-03-05T10:00:00Z', selected: 0 });
    const badges = stepBadges(withText, done);
    expect(badges.message).toBeUndefined();
    expect(badges.checklist).toBeUndefined();
    expect(badges.send).toMatchObject({ tone: 'ok', text: '5 mars' });
    expect(bannerPoints('message', withText, done)).toBeNull();
  });

  it('prefers a scheduled sending to the last one', () => {
    const badges = stepBadges(withText, steps({ lastSent: '2026-03-05T10:00:00Z', nextScheduled: '2026-04-01T08:00:00Z', upcoming: 2 }));
    expect(badges.send!.tone).toBe('info');
    expect(badges.send!.title).toMatch(/^2 envois planifiés, le prochain le 01\/04\/2026/);
  });

  it('leaves the encoding and an over-long text out of the message banner', () => {
    const points = [point('message', 'warn', 'encoding'), point('message', 'error', 'length'), point('message', 'warn', 'stop')];
    expect(bannerPoints('message', withText, steps({ points }))!.map((p) => p.id)).toEqual(['stop']);
    expect(bannerPoints('recipients', withText, steps({ total: 2, points: [point('recipients', 'warn')] }))).toBeNull();
  });
});

describe('texts of the shell', () => {
  it('marks an unsaved campaign in the title', () => {
    expect(windowTitle(null)).toBe('Tolvix');
    expect(windowTitle(docInfo({ fileName: 'Relances.tolvix' }))).toBe('Relances.tolvix – Tolvix');
    expect(windowTitle(docInfo({ fileName: 'Relances.tolvix', dirty: true }))).toBe('• Relances.tolvix – Tolvix');
  });

  it('sums up an import and offers the invalid numbers', () => {
    expect(importToast({ added: 1200, invalid: 3, duplicate: 0, zeroAdded: 1, newColumns: ['Ville', 'Code'] })).toEqual({
      text: '1\u202f200 destinataires importés, 3 numéros invalides, 1 numéro complété de son 0 initial, nouvelles colonnes : Ville, Code.',
      action: { label: 'Voir les 3 numéros invalides', fix: 'invalid' },
    });
    expect(importToast({ added: 0, invalid: 0, duplicate: 2, zeroAdded: 0, newColumns: [] })).toEqual({
      text: '0 destinataire importé, 2 doublons.',
      action: null,
    });
  });
});

describe('synchronisation age', () => {
  const now = Date.parse('2026-12-15T12:00:00Z');
  it.each([
    [null, 'jamais synchronisée'],
    ['illisible', 'jamais synchronisée'],
    ['2026-12-15T11:59:40Z', 'à jour'],
    ['2026-12-15T11:18:00Z', 'à jour il y a 42 min'],
    ['2026-12-15 11:00:00', 'à jour le 15/12/2026 11:00'],
  ])('%s gives "%s"', (syncedAt, text) => {
    setAccountZone('Europe/Paris');
    expect(syncAgeText(syncedAt, now)).toBe(text);
  });
});
