// The blocklists screen's rules that need no screen: which rows to draw and which pages to ask for, when a
// removal is massive, the live count of the add dialog, and the texts of the counts, the jobs and the outcomes.
import { formatNumber } from '../../foundation/format/numbers';
import { markText, tr, trCount } from '../../foundation/i18n';
import type { BlocklistKind } from '../../foundation/labels';

export const rowHeight = 24;
export const pageSize = 200;
export const progressPeriod = 300;
export const loadDelay = 200;
export const kinds: readonly BlocklistKind[] = ['blacklist', 'bouncelist'];
// Rows drawn beyond each edge of the view, so that a short scroll shows no blank.
const overscan = 10;

export interface ListEntry {
  msisdn: string;
  display: string;
  country: string;
  addedAt: string | null;
  source: string | null;
}

export interface ListPageAnswer {
  total: number;
  entries: ListEntry[];
}

export interface ListJob {
  op: string;
  kind?: BlocklistKind | null;
  phase: string;
  done: number;
  total: number;
}

export const descriptions: Readonly<Record<BlocklistKind, string>> = {
  blacklist: markText(
    'Les numéros qui ne doivent plus recevoir vos SMS : ceux qui ont répondu STOP, et ceux que vous y avez ajoutés. La liste est tenue automatiquement ; ses numéros sont écartés de tous vos envois.',
  ),
  bouncelist: markText(
    'Les numéros en échec définitif : inexistants, résiliés ou injoignables. La liste est tenue automatiquement à partir des accusés de réception ; ses numéros sont écartés de vos envois.',
  ),
};

export const removalWarnings: Readonly<Record<BlocklistKind, string>> = {
  blacklist: markText(
    "Ne retirez un numéro des désabonnés que si la personne s'est réinscrite, et conservez impérativement une trace de cette réinscription (date, formulaire, consentement). Une plainte pour spam après un retrait de liste est grave : elle peut entraîner l'exclusion de la plateforme.",
  ),
  bouncelist: markText(
    "Ne retirez un numéro des NPAI que si vous êtes certain qu'il fonctionne à nouveau. Un numéro déjà signalé comme NPAI qui échoue à nouveau peut faire bloquer les envois par les opérateurs, et entraîner l'exclusion de la plateforme.",
  ),
};

const originLabels: Readonly<Record<string, string>> = {
  sms: markText('Réponse à un SMS (STOP ou lien)'),
  detected: markText("Échecs d'envoi répétés"),
  manual: markText('Ajout manuel'),
};

export function originLabel(source: string): string {
  return Object.hasOwn(originLabels, source) ? tr(originLabels[source]) : source;
}

// Rows [first, end) to draw for a scroll position and a view height.
export function drawnRows(scrollTop: number, viewHeight: number, total: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const end = Math.min(total, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return [first, Math.max(first, end)];
}

// The pages holding the first and the last drawn rows that are neither loaded nor already asked for.
export function pagesToAsk(range: [number, number], loaded: (row: number) => boolean, asked: ReadonlySet<number>): number[] {
  const [first, end] = range;
  if (end <= first) return [];
  const pages = [...new Set([Math.floor(first / pageSize), Math.floor((end - 1) / pageSize)])];
  return pages.filter((p) => !asked.has(p) && !loaded(p * pageSize));
}

// The whole list counts as massive even when short: emptying it by mistake costs as much as a long removal.
export function isMassiveRemoval(n: number, listCount: number | undefined): boolean {
  return n > 10 || (listCount !== undefined && n >= listCount);
}

const datePiece = /^\s*"?(\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.](\d{4}|\d{2}))"?(\s|T|$)/;

// A guide only: the back end decides what it accepts and returns the rest as rejected.
export function countRecognisedNumbers(text: string): number {
  let n = 0;
  for (const piece of text.split(/[\n\r;,\t]+/)) {
    if (piece.includes(':') || datePiece.test(piece)) continue;
    if (piece.replace(/\D/g, '').length >= 8) n++;
  }
  return n;
}

export function footerCount(total: number, searching: boolean): string {
  return searching
    ? trCount(total, '{n} numéro trouvé', '{n} numéros trouvés')
    : trCount(total, '{n} numéro', '{n} numéros');
}

export function emptyText(search: string, syncedAt: string | null | undefined): string {
  if (search.trim()) return tr('Aucun numéro ne contient « {search} ».', { search: search.trim() });
  return syncedAt ? tr('Liste vide.') : tr('Liste pas encore synchronisée.');
}

export function jobStep(job: ListJob | null, busy: string): string {
  if (!job) return busy;
  const black = job.kind !== 'bouncelist';
  switch (job.phase) {
    case 'write':
      return job.op === 'add' ? tr('Ajout des numéros…') : tr('Retrait des numéros…');
    case 'backup':
      return tr('Copie de sécurité des entrées…');
    case 'download':
      return black ? tr('Lecture de la liste des désabonnés sur le serveur…') : tr('Lecture de la liste NPAI sur le serveur…');
    case 'store':
      return black ? tr('Enregistrement de la liste des désabonnés…') : tr('Enregistrement de la liste NPAI…');
    default:
      return tr('Export…');
  }
}

// The fill in per cent and the count, or null while the job cannot say how far it is.
export function jobBar(job: ListJob | null): { percent: number; count: string } | null {
  if (!job || !(job.total > 0) || !['write', 'store', 'export'].includes(job.phase)) return null;
  return {
    percent: Math.min(100, Math.round((job.done / job.total) * 100)),
    count: trCount(job.total, '{done} / {n} numéro', '{done} / {n} numéros', { done: formatNumber(job.done) }),
  };
}

export function removedText(kind: BlocklistKind, n: number): string {
  return kind === 'blacklist'
    ? trCount(n, '{n} numéro retiré des désabonnés.', '{n} numéros retirés des désabonnés.')
    : trCount(n, '{n} numéro retiré de la liste NPAI.', '{n} numéros retirés de la liste NPAI.');
}

export function removalTitle(kind: BlocklistKind, n: number): string {
  return kind === 'blacklist'
    ? trCount(n, 'Retirer ce numéro des désabonnés ?', 'Retirer {n} numéros des désabonnés ?')
    : trCount(n, 'Retirer ce numéro de la liste NPAI ?', 'Retirer {n} numéros de la liste NPAI ?');
}

// The toast after an addition, and whether it stays long (when some texts could not be read).
export function addedText(kind: BlocklistKind, n: number, rejected: readonly string[]): { text: string; long: boolean } {
  const added =
    kind === 'blacklist'
      ? trCount(n, '{n} numéro ajouté aux désabonnés.', '{n} numéros ajoutés aux désabonnés.')
      : trCount(n, '{n} numéro ajouté à la liste NPAI.', '{n} numéros ajoutés à la liste NPAI.');
  if (rejected.length === 0) return { text: added, long: false };
  const list = rejected.slice(0, 5).join(', ') + (rejected.length > 5 ? '…' : '');
  const unread = trCount(rejected.length, '{n} numéro illisible, ignoré : {list}.', '{n} numéros illisibles, ignorés : {list}.', { list });
  return { text: `${added} ${unread}`, long: true };
}
