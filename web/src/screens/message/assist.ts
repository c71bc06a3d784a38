// The writing assistance's settings and the link shortening's report, apart from React so that they can be
// tested alone.
import { pageLanguage, tr, trCount } from '../../foundation/i18n';

export type AssistAction = 'message' | 'tone' | 'translate';
export interface AssistMode {
  action: AssistAction;
  tone?: string;
}

// Each tone: the value the service takes, the menu text and the list-box text.
export const writingTones = [
  { value: 'formel', menu: 'Ton formel', option: 'formel' },
  { value: 'amical', menu: 'Ton amical', option: 'amical' },
  { value: 'persuasif', menu: 'Ton persuasif', option: 'persuasif' },
  { value: 'professionnel', menu: 'Ton professionnel', option: 'professionnel' },
  { value: 'didactique', menu: 'Ton didactique', option: 'didactique' },
] as const;

export const aiLanguages = [
  { code: 'fr', name: 'Français' },
  { code: 'en', name: 'Anglais' },
  { code: 'es', name: 'Espagnol' },
  { code: 'de', name: 'Allemand' },
  { code: 'it', name: 'Italien' },
  { code: 'nl', name: 'Néerlandais' },
  { code: 'pt', name: 'Portugais' },
] as const;

export interface AssistSettings {
  description: string;
  lng: string;
  emojis: boolean;
  tone: string;
}

// A translation goes to the other of the page's two languages; a draft is written in the page's own.
export function initialSettings(mode: AssistMode): AssistSettings {
  const page = pageLanguage();
  const lng = mode.action === 'translate' ? (page === 'en' ? 'fr' : 'en') : page;
  return { description: '', lng, emojis: false, tone: mode.tone ?? writingTones[0].value };
}

export function titleOf(action: AssistAction): string {
  if (action === 'tone') return tr('Reformuler le message');
  if (action === 'translate') return tr('Traduire le message');
  return tr("Rédiger avec l'IA");
}

// A description must say more than three characters; the other modes work on the message.
export function canGenerate(action: AssistAction, text: string, s: AssistSettings, running: boolean): boolean {
  if (running) return false;
  if (action !== 'message') return text.trim() !== '';
  return Array.from(s.description.trim()).length > 3;
}

export function aiArgs(action: AssistAction, text: string, s: AssistSettings): Record<string, unknown> {
  if (action === 'message') return { action, description: s.description, lng: s.lng, emojis: s.emojis };
  if (action === 'tone') return { action, text, tone: s.tone };
  return { action, text, lng: s.lng };
}

export function appended(text: string, proposal: string): string {
  return text === '' ? proposal : `${text}\n${proposal}`;
}

export function shortenedReport(shortened: number, skipped: number): string {
  let out = trCount(shortened, '{n} lien raccourci', '{n} liens raccourcis');
  if (skipped > 0)
    out += ', ' + trCount(skipped, '{n} laissé tel quel (champ de fusion dans le lien)', '{n} laissés tels quels (champ de fusion dans le lien)');
  return out + '.';
}
