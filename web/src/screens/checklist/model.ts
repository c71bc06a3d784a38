// The check list's vocabulary on the page: statuses and their order, the fix keys' buttons, the pages of the
// show keys, and the choices the list, its summary, its dialog and the step banner make from a result.
import { tr, trCount } from '../../foundation/i18n';
import type { PageId } from '../../shell/registry';

export type Status = 'error' | 'warn' | 'unknown' | 'info' | 'ok';

export interface CheckItem {
  id: string;
  group: string;
  label: string;
  status: Status | string;
  summary: string;
  details: string[];
  fix: string | null;
  show: string | null;
}

export interface ChecklistResult {
  items: CheckItem[];
  errors: number;
  warnings: number;
  online: boolean;
  at: string;
}

export interface StepPoint {
  id: string;
  status: string;
  summary: string;
  fix?: string | null;
  show?: string | null;
}

export const statusOrder: readonly Status[] = ['error', 'warn', 'unknown', 'info', 'ok'];

const rank = (status: string) => {
  const at = statusOrder.indexOf(status as Status);
  return at < 0 ? statusOrder.length : at;
};

export function fixLabel(fix: string): string {
  switch (fix) {
    case 'message':
      return tr('Page Message');
    case 'send':
      return tr('Filtres & envoi');
    case 'test':
      return tr('Envoyer un test');
    case 'recipients':
      return tr('Destinataires');
    case 'invalid':
      return tr('Voir la liste');
    case 'senders':
      return tr('Gérer mes expéditeurs');
    case 'credits':
      return tr('Obtenir du crédit');
    default:
      return tr('Corriger');
  }
}

const showPages: Record<string, PageId> = {
  sender: 'message',
  strategy: 'message',
  text: 'message',
  functions: 'message',
  shorten: 'message',
  encoding: 'message',
  vocalization: 'message',
  filters: 'send',
  batches: 'send',
  testSend: 'send',
  import: 'recipients',
  clean: 'recipients',
};

export function showTarget(show: string): PageId | null {
  return Object.hasOwn(showPages, show) ? showPages[show] : null;
}

// "Montre-moi" already leads to the fix's page, so its own button would only repeat it.
export function fixRedundant(fix: string | null | undefined, show: string | null | undefined): boolean {
  if (!fix || !show) return false;
  const page = showTarget(show);
  return page !== null && (fix === page || (fix === 'test' && page === 'send'));
}

// The fix button to offer, or null: none for a redundant fix, nor for one the page shown answers itself.
export function fixButton(item: StepPoint, here: readonly string[] = []): string | null {
  if (!item.fix || here.includes(item.fix) || fixRedundant(item.fix, item.show)) return null;
  return item.fix;
}

export function hasActions(item: CheckItem): boolean {
  return item.status !== 'ok' && Boolean(item.fix || item.show);
}

// The details are worth a toggle when they say more than the summary.
export function hasDetails(item: CheckItem): boolean {
  return item.details.length > 1 || (item.details.length === 1 && item.details[0] !== item.summary);
}

export interface Section {
  group: string;
  items: CheckItem[];
}

export function sections(items: readonly CheckItem[], only?: readonly string[]): Section[] {
  const out: Section[] = [];
  for (const item of items) {
    if (only && !only.includes(item.status)) continue;
    let section = out.find((s) => s.group === item.group);
    if (!section) out.push((section = { group: item.group, items: [] }));
    section.items.push(item);
  }
  return out;
}

// The dialog lists what stands in the way or was not checked, the worst first; equal statuses keep their order.
export function dialogItems(items: readonly CheckItem[]): CheckItem[] {
  return items
    .filter((i) => i.status === 'error' || i.status === 'warn' || i.status === 'unknown')
    .map((item, index) => ({ item, index }))
    .sort((a, b) => rank(a.item.status) - rank(b.item.status) || a.index - b.index)
    .map((e) => e.item);
}

export function needsDialog(result: ChecklistResult): boolean {
  return result.errors > 0 || result.warnings > 0;
}

export function mayContinue(result: ChecklistResult): boolean {
  return result.errors === 0;
}

export interface Chip {
  tone: 'ko' | 'warn' | 'ok';
  text: string;
}

export function summaryChips(result: ChecklistResult): Chip[] {
  const chips: Chip[] = [];
  if (result.errors > 0)
    chips.push({ tone: 'ko', text: trCount(result.errors, '{n} problème bloquant', '{n} problèmes bloquants') });
  if (result.warnings > 0)
    chips.push({ tone: 'warn', text: trCount(result.warnings, '{n} avertissement', '{n} avertissements') });
  const ok = result.items.filter((i) => i.status === 'ok').length;
  chips.push({ tone: 'ok', text: trCount(ok, '{n} point en ordre', '{n} points en ordre') });
  return chips;
}

export function bannerTone(points: readonly StepPoint[]): 'ko' | 'warn' {
  return points.some((p) => p.status === 'error') ? 'ko' : 'warn';
}
