// The rules the HelloAsso, Weezevent and Axonaut forms (the services with a fixed address) share with no screen: what a saved record fills in, the
// value sent for a secret (null when the stored one is kept), when each form may list or read, and the labels
// of HelloAsso's form types. A stored secret never comes to the page: the back end names only the secrets kept.
import { tr } from '../../foundation/i18n';

export type Saved = Record<string, unknown> | null;

export function savedText(saved: Saved, key: string): string {
  return saved && typeof saved[key] === 'string' ? (saved[key] as string) : '';
}

export function savedFlag(saved: Saved, key: string, otherwise: boolean): boolean {
  return saved && typeof saved[key] === 'boolean' ? (saved[key] as boolean) : otherwise;
}

export function secretKept(saved: Saved, key: string): boolean {
  return !!saved && Array.isArray(saved.savedSecrets) && saved.savedSecrets.includes(key);
}

// An untouched field over a stored secret sends null, and the back end uses the stored one.
export function secretArg(typed: string, kept: boolean): string | null {
  return typed === '' && kept ? null : typed;
}

// A secret field counts as filled when it holds something, or keeps a stored secret untouched.
export function secretGiven(typed: string, kept: boolean, trimmed = true): boolean {
  return (trimmed ? typed.trim() : typed) !== '' || (typed === '' && kept);
}

export function helloassoCanConnect(clientId: string, secret: string, secretSaved: boolean): boolean {
  return clientId.trim() !== '' && secretGiven(secret, secretSaved);
}

// The password is not trimmed: one made of spaces is sent as typed.
export function weezeventCanConnect(f: { apiKey: string; user: string; password: string; apiKeySaved: boolean; passwordSaved: boolean }): boolean {
  return secretGiven(f.apiKey, f.apiKeySaved) && f.user.trim() !== '' && secretGiven(f.password, f.passwordSaved, false);
}

export interface AxonautKinds {
  customers: boolean;
  prospects: boolean;
  suppliers: boolean;
}

export function axonautReady(key: string, keySaved: boolean, kinds: AxonautKinds): boolean {
  return secretGiven(key, keySaved) && (kinds.customers || kinds.prospects || kinds.suppliers);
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
