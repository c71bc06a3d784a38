// What the home screen says of a recent campaign: the first rule that applies gives its tag and text.
import type { RecentFile, RecentSummary } from '../../foundation/bridge/records';
import { formatDate, formatDateTime } from '../../foundation/format/dates';
import { tr, trCount } from '../../foundation/i18n';

export type RecentTone = 'ok' | 'info' | 'warn' | 'ko' | 'draft';

export interface RecentState {
  tag: string | null;
  tone: RecentTone;
  text: string;
}

export function recentState(entry: RecentFile, summary: RecentSummary | undefined): RecentState {
  if (!entry.exists) return { tag: tr('Introuvable'), tone: 'ko', text: tr('Fichier déplacé ou supprimé') };
  if (!summary) return { tag: null, tone: 'draft', text: tr('Ouverte le {date}', { date: formatDate(entry.openedAt, 'medium') }) };
  const who = trCount(summary.recipients, '{n} destinataire', '{n} destinataires');
  if (summary.nextScheduled)
    return { tag: tr('Planifiée'), tone: 'info', text: `${formatDateTime(summary.nextScheduled, 'medium')} · ${who}` };
  if (summary.lastSent)
    return { tag: tr('Envoyée'), tone: 'ok', text: tr('Le {date} · {who}', { date: formatDate(summary.lastSent, 'medium'), who }) };
  if (summary.recipients === 0)
    return {
      tag: tr('À préparer'),
      tone: 'warn',
      text: tr('Liste à importer · modifiée le {date}', { date: formatDate(summary.modifiedAt ?? entry.openedAt, 'medium') }),
    };
  if (summary.hasMessage) return { tag: tr('Brouillon'), tone: 'draft', text: tr('Pas encore envoyée · {who}', { who }) };
  return { tag: tr('À préparer'), tone: 'warn', text: tr('Message à terminer · {who}', { who }) };
}

// The file name without its campaign extension, whatever its case.
export function displayName(fileName: string): string {
  return fileName.replace(/\.tolvix$/i, '');
}
