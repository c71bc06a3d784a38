// Translation of the page's French texts, plurals, placeholders and rich texts built as elements.
import { Fragment, createElement, type ReactNode } from 'react';
import { formatNumber } from '../format/numbers';
import { pageLanguage } from './language';
import { englishTable } from './table';

export type Values = Record<string, unknown>;

export { languageOf, pageLanguage, pageLocale, setPageLanguage, subscribeLanguage, useLanguage } from './language';
export type { PageLanguage } from './language';

function english(key: string): string | undefined {
  return Object.hasOwn(englishTable, key) ? englishTable[key] : undefined;
}

// A hyphen and the spaces inside guillemets that must not break the line, so that no guillemet is left alone at a
// line's end or start; only a text that can break at all needs them. The back end's texts come fixed alike.
export function fixTypography(text: string): string {
  if (!text.includes(' ')) return text;
  return text.replace(/([eE])-mail/g, '$1\u2011mail').replace(/« /g, '«\u00a0').replace(/ »/g, '\u00a0»');
}

// Any name between braces, as the back end fills them; rich texts take identifiers only.
const anyPlaceholder = /\{([^{}]*)\}/g;
const placeholder = /\{([A-Za-z_][A-Za-z0-9_]*)\}/g;

export function fillPlaceholders(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(anyPlaceholder, (whole, name: string) => {
    if (!Object.hasOwn(values, name)) return whole;
    const value = values[name];
    return value === null || value === undefined ? '' : String(value);
  });
}

export function tr(text: string, values?: Values): string {
  const translated = pageLanguage() === 'en' ? (english(text) ?? text) : text;
  return fillPlaceholders(fixTypography(translated), values);
}

export function trContext(context: string, text: string, values?: Values): string {
  const translated = pageLanguage() === 'en' ? (english(`${context}::${text}`) ?? english(text) ?? text) : text;
  return fillPlaceholders(fixTypography(translated), values);
}

export function pluralFor(n: number): boolean {
  const size = Math.abs(n);
  return pageLanguage() === 'en' ? size !== 1 : size >= 2;
}

export function trCount(n: number, singular: string, plural: string, values?: Values): string {
  return tr(pluralFor(n) ? plural : singular, { n: formatNumber(n), ...values });
}

// Every piece stays text or a given element: nothing from a translation or a value is ever read as HTML.
export function trRich(text: string, elements: Record<string, ReactNode>): ReactNode {
  const translated = tr(text);
  const parts: ReactNode[] = [];
  let last = 0;
  for (const match of translated.matchAll(placeholder)) {
    const name = match[1];
    if (!Object.hasOwn(elements, name)) continue;
    if (match.index > last) parts.push(translated.slice(last, match.index));
    parts.push(createElement(Fragment, { key: `${name}-${parts.length}` }, elements[name]));
    last = match.index + match[0].length;
  }
  if (last < translated.length) parts.push(translated.slice(last));
  return createElement(Fragment, null, ...parts);
}

// Marks a French literal kept in a table and translated only where it is shown.
export function markText<T extends string>(text: T): T {
  return text;
}
