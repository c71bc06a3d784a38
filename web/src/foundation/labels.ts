// Label, colour and territory tables shared by several screens, and the empty forms of the view.
import { markText } from './i18n';

export type RecipientState = 'ok' | 'duplicate' | 'invalid' | 'blacklist' | 'bouncelist' | 'filtered';
export type DeliveryStatus = 'delivered' | 'pending' | 'failed' | 'unknown';
export type ResultFilter = 'all' | DeliveryStatus | 'replied';
export type BlocklistKind = 'blacklist' | 'bouncelist';

export const stateLabel: Readonly<Record<RecipientState, string>> = {
  ok: markText('Valide'),
  duplicate: markText('Doublon'),
  invalid: markText('Invalide'),
  blacklist: markText('STOP'),
  bouncelist: markText('NPAI'),
  filtered: markText("Filtré à l'envoi"),
};

export const statusLabel: Readonly<Record<DeliveryStatus, string>> = {
  delivered: markText('Remis'),
  pending: markText('En attente'),
  failed: markText('Échec'),
  unknown: markText('Inconnu'),
};

export const resultFilterLabel: Readonly<Record<ResultFilter, string>> = {
  all: markText('Tous les envoyés'),
  ...statusLabel,
  replied: markText('Ont répondu'),
};

export const blocklistLabel: Readonly<Record<BlocklistKind, string>> = {
  blacklist: markText('Désabonnés (STOP)'),
  bouncelist: markText('Numéros invalides (NPAI)'),
};

const highlightNames = [
  markText('Bleu clair'),
  markText('Jaune'),
  markText('Orange'),
  markText('Rose'),
  markText('Vert clair'),
  markText('Violet'),
  markText('Gris'),
  markText('Rouge'),
  markText('Bleu foncé'),
  markText('Vert foncé'),
];

export const highlightCodes: readonly number[] = highlightNames.map((_, i) => i + 1);

function knownCode(code: unknown): code is number {
  return typeof code === 'number' && Number.isInteger(code) && code >= 1 && code <= highlightNames.length;
}

// The French name, to pass through tr where shown; null for a code outside 1-10.
export function highlightName(code: unknown): string | null {
  return knownCode(code) ? highlightNames[code - 1] : null;
}

export function highlightColor(code: unknown): string | null {
  return knownCode(code) ? `var(--hl-${code})` : null;
}

export interface Territory {
  zone: string;
  phrase: string;
}

export const territoryZones: Readonly<Record<string, Territory>> = {
  FR: { zone: 'Europe/Paris', phrase: markText('en métropole') },
  GP: { zone: 'America/Guadeloupe', phrase: markText('en Guadeloupe') },
  MQ: { zone: 'America/Martinique', phrase: markText('en Martinique') },
  GF: { zone: 'America/Cayenne', phrase: markText('en Guyane') },
  BL: { zone: 'America/St_Barthelemy', phrase: markText('à Saint-Barthélemy') },
  MF: { zone: 'America/Marigot', phrase: markText('à Saint-Martin') },
  PM: { zone: 'America/Miquelon', phrase: markText('à Saint-Pierre-et-Miquelon') },
  RE: { zone: 'Indian/Reunion', phrase: markText('à la Réunion') },
  YT: { zone: 'Indian/Mayotte', phrase: markText('à Mayotte') },
  NC: { zone: 'Pacific/Noumea', phrase: markText('en Nouvelle-Calédonie') },
  PF: { zone: 'Pacific/Tahiti', phrase: markText('en Polynésie française') },
  WF: { zone: 'Pacific/Wallis', phrase: markText('à Wallis-et-Futuna') },
};

export const customSenderCaution = markText(
  'Selon les pays et leurs contraintes locales (réglementation, opérateurs), il est possible que certains destinataires reçoivent le message sans votre expéditeur personnalisé.',
);

export type Field = { kind: 'phone' } | { kind: 'column'; id: number };

// A rule or a finder names its field as the back end does: "phone", "country", "c" and a column id.
export interface Rule {
  field: string;
  op: string;
  value: string;
}

export interface Finder {
  text: string;
  field: string | null;
  mode: string;
  highlights: number[];
  highlightNone: boolean;
  rules: Rule[];
  any: boolean;
  states: RecipientState[];
  sent: boolean | null;
  countries: string[];
  mobile: boolean | null;
  statuses: DeliveryStatus[];
  replied: boolean | null;
  results: unknown;
}

export interface ViewSpec {
  search: string;
  state: string | null;
  highlight: number | null;
  sortBy: string | null;
  sortAsc: boolean;
  finder: Finder | null;
}

export const defaultView: Readonly<ViewSpec> = Object.freeze({
  search: '',
  state: null,
  highlight: null,
  sortBy: null,
  sortAsc: true,
  finder: null,
});

export const emptyFinder: Readonly<Finder> = Object.freeze({
  text: '',
  field: null,
  mode: 'contains',
  highlights: [],
  highlightNone: false,
  rules: [],
  any: false,
  states: [],
  sent: null,
  countries: [],
  mobile: null,
  statuses: [],
  replied: null,
  results: null,
});

export function finderActive(f: Finder | null | undefined): boolean {
  if (!f) return false;
  return (
    f.text.trim() !== '' ||
    f.highlights.length > 0 ||
    f.highlightNone ||
    f.rules.length > 0 ||
    f.states.length > 0 ||
    f.sent !== null ||
    f.countries.length > 0 ||
    f.mobile !== null ||
    f.statuses.length > 0 ||
    f.replied !== null ||
    (f.results !== null && f.results !== undefined)
  );
}
