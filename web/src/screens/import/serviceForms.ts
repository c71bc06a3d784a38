// The connector forms' settings as the back end saves them: what a saved record fills in, when a form may list
// or read, and the arguments sent. A stored secret never comes to the page: the back end names only the secrets
// it keeps, and an untouched field over one sends null so that the back end uses it.
import { tr } from '../../foundation/i18n';

export type Saved = Record<string, unknown> | null;

// The fields a saved record fills in, and whether "Enregistrer ces informations" starts checked.
export interface Filled<F> {
  fields: F;
  save: boolean;
}

// A masked field: what is typed, and whether the back end keeps a value for it.
export interface Secret {
  typed: string;
  saved: boolean;
}

export const noSecret: Secret = { typed: '', saved: false };

export function savedText(saved: Saved, key: string): string {
  return saved && typeof saved[key] === 'string' ? (saved[key] as string) : '';
}

export function savedFlag(saved: Saved, key: string, otherwise: boolean): boolean {
  return saved && typeof saved[key] === 'boolean' ? (saved[key] as boolean) : otherwise;
}

export function savedSecret(saved: Saved, key: string): Secret {
  return { typed: '', saved: !!saved && Array.isArray(saved.savedSecrets) && saved.savedSecrets.includes(key) };
}

// Nothing saved leaves the empty fields and the box unchecked.
export function filledFrom<F>(saved: Saved, empty: F, fill: (saved: Record<string, unknown>) => F): Filled<F> {
  if (!saved || typeof saved !== 'object') return { fields: empty, save: false };
  return { fields: fill(saved), save: true };
}

export function secretArg(s: Secret): string | null {
  return s.typed === '' && s.saved ? null : s.typed;
}

// Filled when it holds something, or keeps a stored secret untouched; spaces typed over a stored secret are a
// blank secret, not the stored one.
export function secretGiven(s: Secret, trimmed = true): boolean {
  return (trimmed ? s.typed.trim() : s.typed) !== '' || (s.typed === '' && s.saved);
}

export interface PrestashopFields {
  shop: string;
  key: Secret;
  newsletterOnly: boolean;
  optinOnly: boolean;
  advanced: string;
}

export const emptyPrestashop: PrestashopFields = { shop: '', key: noSecret, newsletterOnly: true, optinOnly: false, advanced: '' };

export function prestashopFromSaved(saved: Saved): Filled<PrestashopFields> {
  return filledFrom(saved, emptyPrestashop, (s) => ({
    shop: savedText(s, 'shop'),
    key: savedSecret(s, 'key'),
    newsletterOnly: savedFlag(s, 'newsletterOnly', true),
    optinOnly: savedFlag(s, 'optinOnly', false),
    advanced: savedText(s, 'advanced'),
  }));
}

export function prestashopReady(f: PrestashopFields): boolean {
  return f.shop.trim() !== '' && secretGiven(f.key);
}

export function prestashopArgs(f: PrestashopFields) {
  return {
    shop: f.shop,
    key: secretArg(f.key),
    options: { newsletterOnly: f.newsletterOnly, optinOnly: f.optinOnly, advanced: f.advanced },
  };
}

export interface WooFields {
  site: string;
  key: Secret;
  secret: Secret;
  billing: boolean;
  shipping: boolean;
  metaFilter: string;
  metaKeep: boolean;
}

export const emptyWoo: WooFields = {
  site: '',
  key: noSecret,
  secret: noSecret,
  billing: true,
  shipping: false,
  metaFilter: '',
  metaKeep: true,
};

export function wooFromSaved(saved: Saved): Filled<WooFields> {
  return filledFrom(saved, emptyWoo, (s) => ({
    site: savedText(s, 'site'),
    key: savedSecret(s, 'key'),
    secret: savedSecret(s, 'secret'),
    billing: savedFlag(s, 'billing', true),
    shipping: savedFlag(s, 'shipping', false),
    metaFilter: savedText(s, 'metaFilter'),
    metaKeep: savedFlag(s, 'metaKeep', true),
  }));
}

// The options start shown when the saved record leaves their defaults.
export function wooOptionsShown(f: WooFields): boolean {
  return f.metaFilter !== '' || f.shipping || !f.billing;
}

export function wooReady(f: WooFields): boolean {
  return f.site.trim() !== '' && secretGiven(f.key) && secretGiven(f.secret);
}

export function wooArgs(f: WooFields) {
  return {
    site: f.site,
    key: secretArg(f.key),
    secret: secretArg(f.secret),
    options: { billing: f.billing, shipping: f.shipping, metaFilter: f.metaFilter, metaKeep: f.metaKeep },
  };
}

export interface EdealFields {
  url: string;
  token: Secret;
}

export const emptyEdeal: EdealFields = { url: '', token: noSecret };

export function edealFromSaved(saved: Saved): Filled<EdealFields> {
  return filledFrom(saved, emptyEdeal, (s) => ({ url: savedText(s, 'url'), token: savedSecret(s, 'token') }));
}

export function edealCanList(f: EdealFields): boolean {
  return f.url.trim() !== '' && secretGiven(f.token);
}

export interface Population {
  id: string;
  name: string;
}

// The populations whose name holds the search text, trimmed, in any case.
export function matchingPopulations(all: readonly Population[], search: string): Population[] {
  const wanted = search.trim().toLocaleLowerCase();
  return wanted === '' ? [...all] : all.filter((p) => p.name.toLocaleLowerCase().includes(wanted));
}

export interface HelloAssoFields {
  clientId: string;
  secret: Secret;
}

export const emptyHelloAsso: HelloAssoFields = { clientId: '', secret: noSecret };

export function helloassoFromSaved(saved: Saved): Filled<HelloAssoFields> {
  return filledFrom(saved, emptyHelloAsso, (s) => ({ clientId: savedText(s, 'clientId'), secret: savedSecret(s, 'secret') }));
}

export function helloassoCanConnect(f: HelloAssoFields): boolean {
  return f.clientId.trim() !== '' && secretGiven(f.secret);
}

export function helloassoTypeLabel(type: string): string {
  switch (type) {
    case 'Membership':
      return tr('Adhésion');
    case 'Event':
      return tr('Billetterie');
    case 'Donation':
      return tr('Don');
    case 'PaymentForm':
      return tr('Vente');
    case 'Checkout':
      return tr('Paiement');
    case 'Crowdfunding':
      return tr('Collecte');
    case 'Shop':
      return tr('Boutique');
    default:
      return type;
  }
}

export interface WeezeventFields {
  apiKey: Secret;
  user: string;
  password: Secret;
  withClosed: boolean;
}

export const emptyWeezevent: WeezeventFields = { apiKey: noSecret, user: '', password: noSecret, withClosed: false };

export function weezeventFromSaved(saved: Saved): Filled<WeezeventFields> {
  return filledFrom(saved, emptyWeezevent, (s) => ({
    apiKey: savedSecret(s, 'apiKey'),
    user: savedText(s, 'user'),
    password: savedSecret(s, 'password'),
    withClosed: savedFlag(s, 'withClosed', false),
  }));
}

// The password is not trimmed: one made of spaces is sent as typed.
export function weezeventCanConnect(f: WeezeventFields): boolean {
  return secretGiven(f.apiKey) && f.user.trim() !== '' && secretGiven(f.password, false);
}

export interface AxonautKinds {
  customers: boolean;
  prospects: boolean;
  suppliers: boolean;
}

export interface AxonautFields {
  key: Secret;
  kinds: AxonautKinds;
}

export const emptyAxonaut: AxonautFields = { key: noSecret, kinds: { customers: true, prospects: true, suppliers: false } };

export function axonautFromSaved(saved: Saved): Filled<AxonautFields> {
  const kinds = emptyAxonaut.kinds;
  return filledFrom(saved, emptyAxonaut, (s) => ({
    key: savedSecret(s, 'key'),
    kinds: {
      customers: savedFlag(s, 'customers', kinds.customers),
      prospects: savedFlag(s, 'prospects', kinds.prospects),
      suppliers: savedFlag(s, 'suppliers', kinds.suppliers),
    },
  }));
}

export function axonautReady(f: AxonautFields): boolean {
  return secretGiven(f.key) && (f.kinds.customers || f.kinds.prospects || f.kinds.suppliers);
}
