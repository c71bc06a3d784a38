// The refresh plan of a linked list as the dialog shows it: how many changes an update makes, the samples,
// the toast that follows, and the text of the banner.
import { formatDateTime } from '../../foundation/format/dates';
import { tr, trCount } from '../../foundation/i18n';

export interface RefreshPlan {
  sourceRows: number;
  added: number;
  updated: number;
  unchanged: number;
  missing: number;
  skipped: number;
  addedSample: string[];
  missingSample: string[];
}

export interface LinkedSource {
  label: string;
  linkedAt: string;
  lastSync: string | null;
  removeMissing?: boolean;
}

export const FOREIGN_PREFIX = 'SOURCE_FOREIGN:';

export function changeCount(plan: RefreshPlan, removeMissing: boolean): number {
  return plan.added + plan.updated + (removeMissing ? plan.missing : 0);
}

export function sampleText(sample: string[], count: number): string {
  if (sample.length === 0) return '';
  return sample.join(', ') + (count > sample.length ? '…' : '');
}

export function updatedToast(label: string, plan: RefreshPlan, removeMissing: boolean): string {
  const parts = [trCount(plan.added, '{n} ajouté', '{n} ajoutés'), trCount(plan.updated, '{n} modifié', '{n} modifiés')];
  if (removeMissing) parts.push(trCount(plan.missing, '{n} retiré', '{n} retirés'));
  return tr('Liste mise à jour depuis {label} : {changes}. Annuler (Ctrl+Z) la défait.', { label, changes: parts.join(', ') });
}

// The banner's sentence cut around the label, which the banner writes in bold.
export function bannerParts(source: LinkedSource): [string, string] {
  const mark = '\u0001';
  const text = source.lastSync
    ? tr('Liste reliée à {label} · mise à jour le {date}', { label: mark, date: formatDateTime(source.lastSync) })
    : tr('Liste reliée à {label} · importée le {date}', { label: mark, date: formatDateTime(source.linkedAt) });
  const at = text.indexOf(mark);
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + mark.length)];
}

export function linkedSource(value: Record<string, unknown> | null): LinkedSource | null {
  if (!value || typeof value.label !== 'string' || typeof value.linkedAt !== 'string') return null;
  return {
    label: value.label,
    linkedAt: value.linkedAt,
    lastSync: typeof value.lastSync === 'string' ? value.lastSync : null,
    removeMissing: typeof value.removeMissing === 'boolean' ? value.removeMissing : undefined,
  };
}
