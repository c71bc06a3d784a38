// Where help is found: the support line, the FAQ and the support site, and the links that open them.
import { supportEmail } from '../foundation/constants';
import { pageLanguage } from '../foundation/i18n';

export const supportPhone = Object.freeze({ display: '01 84 88 42 42', tel: 'tel:+33184884242' });
export const faqSite = 'https://aide.dravem.com';
export const supportSite = 'https://support.dravem.com/tolvix';

// The host name shown for a configured address.
export function hostOf(address: string): string {
  return new URL(address).host;
}

// The FAQ in the page language.
export function faqUrl(): string {
  return `${faqSite}/${pageLanguage()}/`;
}

export function supportMailto(): string {
  return `mailto:${supportEmail}?subject=${encodeURIComponent('Tolvix Desktop')}`;
}
