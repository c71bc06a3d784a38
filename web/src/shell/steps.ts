// The step badges of the navigation and the points the step banner shows, from the summary and `steps`.
import type { DocInfo } from '../foundation/bridge/records';
import { formatDateTime, formatDayMonth } from '../foundation/format/dates';
import { formatNumber } from '../foundation/format/numbers';
import { tr, trCount } from '../foundation/i18n';
import type { PageId } from './registry';

export interface StepPoint {
  id: string;
  step: 'recipients' | 'message' | 'send';
  status: string;
  summary: string;
  show?: string | null;
  fix?: string | null;
}

export interface Steps {
  total: number;
  points: StepPoint[];
  lastSent: string | null;
  nextScheduled: string | null;
  upcoming: number;
  selected: number;
}

// The points of the last check list run for the campaign as it is now: with the service's answers it finds what
// the offline steps cannot (a destination the account does not cover, a refused sender, too little credit).
export interface CheckedPoints {
  info: DocInfo;
  items: { status: string; summary: string }[];
}

export type Tone = 'ok' | 'warn' | 'ko' | 'info';

export interface Badge {
  text: string;
  tone?: Tone;
  title: string;
}

const verificationLine = () =>
  tr("Vérifications faites sur l'ordinateur ; la checklist vérifie aussi l'expéditeur et le crédit auprès du serveur.");

// Sent or scheduled, and nothing left to send: there is nothing more to point at.
export function sendDone(steps: Steps): boolean {
  return Boolean(steps.lastSent || steps.nextScheduled) && steps.selected === 0;
}

function group(points: { status: string; summary: string }[]) {
  return {
    tone: (points.some((p) => p.status === 'error') ? 'ko' : 'warn') as Tone,
    title: [...points.map((p) => `• ${p.summary}`), verificationLine()].join('\n'),
    text: trCount(points.length, '{n} point à voir', '{n} points à voir'),
  };
}

export function stepBadges(info: DocInfo, steps: Steps | null, checked: CheckedPoints | null = null): Partial<Record<PageId, Badge>> {
  const total = info.counts.total;
  const badges: Partial<Record<PageId, Badge>> = {
    recipients: {
      text: formatNumber(total),
      title: trCount(total, '{n} destinataire dans la liste', '{n} destinataires dans la liste'),
    },
  };
  if (!steps) return badges;
  const done = sendDone(steps);
  const points = done ? [] : (steps.points ?? []);
  const of = (step: StepPoint['step']) => points.filter((p) => p.step === step);

  const recipients = of('recipients');
  if (recipients.length > 0 && total > 0) {
    const g = group(recipients);
    badges.recipients = { text: formatNumber(total), tone: g.tone, title: g.title };
  }

  if (!done) {
    const message = of('message');
    if (info.message.text.trim() === '') badges.message = { text: tr('À rédiger'), title: '' };
    else if (message.some((p) => p.status === 'error')) badges.message = { text: tr('À compléter'), tone: 'ko', title: group(message).title };
    else if (message.length > 0) {
      const g = group(message);
      badges.message = { text: g.text, tone: 'warn', title: g.title };
    } else badges.message = { text: tr('Prêt'), tone: 'ok', title: verificationLine() };
  }

  // The check list's badge counts what the check list screen counts, errors and warnings, once it has run for
  // this very summary; before that, and after any change, the points checked on this computer.
  const listed = checked && checked.info === info ? checked.items.filter((p) => p.status === 'error' || p.status === 'warn') : null;
  if (listed && !done) {
    if (listed.length > 0 && total > 0) {
      const g = group(listed);
      badges.checklist = { text: g.text, tone: g.tone, title: listed.map((p) => `• ${p.summary}`).join('\n') };
    }
  } else if (points.length > 0 && total > 0) {
    const g = group(points);
    badges.checklist = { text: g.text, tone: g.tone, title: g.title };
  }

  const send = of('send');
  if (send.some((p) => p.status === 'error') && total > 0) {
    const g = group(send);
    badges.send = { text: g.text, tone: 'ko', title: g.title };
  } else if (steps.nextScheduled) {
    badges.send = {
      text: formatDayMonth(steps.nextScheduled),
      tone: 'info',
      title: trCount(steps.upcoming, '{n} envoi planifié, le prochain le {date}', '{n} envois planifiés, le prochain le {date}', {
        date: formatDateTime(steps.nextScheduled),
      }),
    };
  } else if (steps.lastSent) {
    badges.send = {
      text: formatDayMonth(steps.lastSent),
      tone: 'ok',
      title: tr('Envoyé le {date}', { date: formatDateTime(steps.lastSent) }),
    };
  } else if (send.length > 0 && total > 0) {
    const g = group(send);
    badges.send = { text: g.text, tone: 'warn', title: g.title };
  } else if (steps.selected > 0) {
    badges.send = {
      text: formatNumber(steps.selected),
      title: trCount(steps.selected, '{n} destinataire retenu par les filtres', '{n} destinataires retenus par les filtres'),
    };
  }
  return badges;
}

// The points of the banner above a page, or none when the page shows no banner.
export function bannerPoints(page: PageId, info: DocInfo, steps: Steps | null): StepPoint[] | null {
  if (!steps || page === 'checklist' || page === 'results') return null;
  if (steps.total !== info.counts.total || sendDone(steps)) return null;
  const empty = page === 'message' ? info.message.text.trim() === '' : info.counts.total === 0;
  if (empty) return null;
  const points = (steps.points ?? []).filter((p) => p.step === page);
  if (page !== 'message') return points;
  // The message screen shows the encoding and an over-long text itself.
  return points.filter((p) => p.id !== 'encoding' && !(p.id === 'length' && p.status === 'error'));
}

export function windowTitle(info: DocInfo | null): string {
  if (!info) return 'Tolvix';
  return `${info.dirty ? '• ' : ''}${info.fileName} – Tolvix`;
}
