// Numbers in the page locale, and the readings of the service's numbers and phone numbers.
import { pageLocale } from '../i18n/language';

const formatters = new Map<string, Intl.NumberFormat>();

function numberFormat(locale: string, options?: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${locale}|${JSON.stringify(options ?? {})}`;
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, options);
    formatters.set(key, format);
  }
  return format;
}

// French groups digits with a narrow no-break space; older locale data gives a wide one, so it is set here.
export function formatNumber(n: number, options?: Intl.NumberFormatOptions): string {
  const locale = pageLocale();
  const format = numberFormat(locale, options);
  if (locale !== 'fr-FR') return format.format(n);
  return format
    .formatToParts(n)
    .map((part) => (part.type === 'group' ? '\u202f' : part.value))
    .join('');
}

const decimal = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

// The service answers amounts as numbers or as texts with a decimal comma.
export function parseDecimal(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  const text = String(v).trim().replace(',', '.');
  if (!decimal.test(text)) return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

export function countryFlag(code: string | null | undefined): string {
  if (!code || !/^[A-Z]{2}$/.test(code)) return '';
  return String.fromCodePoint(...[...code].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}
