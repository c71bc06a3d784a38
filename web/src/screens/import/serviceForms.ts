// The fields and rules of the PrestaShop, WooCommerce and E-deal forms: what the saved record fills in, when a
// read or a listing may start, and the arguments sent. A stored key never comes to the page: the back end says
// only that one is kept, and an untouched key field sends null so that it uses it.

type Saved = Record<string, unknown> | null;

// A masked field: what is typed, and whether the back end keeps a value for it.
export interface Secret {
  typed: string;
  saved: boolean;
}

export const noSecret: Secret = { typed: '', saved: false };

// null (use the stored one) for an untouched field over a stored value, else what is typed.
export function secretArg(s: Secret): string | null {
  return s.typed === '' && s.saved ? null : s.typed;
}

export function secretGiven(s: Secret): boolean {
  return s.typed.trim() !== '' || (s.typed === '' && s.saved);
}

function text(saved: Saved, key: string): string {
  return saved && typeof saved[key] === 'string' ? (saved[key] as string) : '';
}

function flag(saved: Saved, key: string, fallback: boolean): boolean {
  return saved && typeof saved[key] === 'boolean' ? (saved[key] as boolean) : fallback;
}

function secretFrom(saved: Saved, key: string): Secret {
  const kept = saved && Array.isArray(saved.savedSecrets) ? saved.savedSecrets : [];
  return { typed: '', saved: kept.includes(key) };
}

export interface PrestashopFields {
  shop: string;
  key: Secret;
  newsletterOnly: boolean;
  optinOnly: boolean;
  advanced: string;
}

export const emptyPrestashop: PrestashopFields = { shop: '', key: noSecret, newsletterOnly: true, optinOnly: false, advanced: '' };

export function prestashopFromSaved(saved: Saved): { fields: PrestashopFields; save: boolean } {
  if (!saved || typeof saved !== 'object') return { fields: emptyPrestashop, save: false };
  return {
    fields: {
      shop: text(saved, 'shop'),
      key: secretFrom(saved, 'key'),
      newsletterOnly: flag(saved, 'newsletterOnly', true),
      optinOnly: flag(saved, 'optinOnly', false),
      advanced: text(saved, 'advanced'),
    },
    save: true,
  };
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

export function wooFromSaved(saved: Saved): { fields: WooFields; save: boolean } {
  if (!saved || typeof saved !== 'object') return { fields: emptyWoo, save: false };
  return {
    fields: {
      site: text(saved, 'site'),
      key: secretFrom(saved, 'key'),
      secret: secretFrom(saved, 'secret'),
      billing: flag(saved, 'billing', true),
      shipping: flag(saved, 'shipping', false),
      metaFilter: text(saved, 'metaFilter'),
      metaKeep: flag(saved, 'metaKeep', true),
    },
    save: true,
  };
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

export function edealFromSaved(saved: Saved): { fields: EdealFields; save: boolean } {
  if (!saved || typeof saved !== 'object') return { fields: emptyEdeal, save: false };
  return { fields: { url: text(saved, 'url'), token: secretFrom(saved, 'token') }, save: true };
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
