import { beforeEach, describe, expect, it } from 'vitest';
import type { Rate, ScheduledSending } from '../../foundation/bridge/records';
import { setPageLanguage } from '../../foundation/i18n';
import { cancelQuestion, defaultIsStale, isKnownSender, refusalText, senderNameProblem, senderRows, shownRates } from './model';

beforeEach(() => setPageLanguage('fr'));

const plain = (text: string) => text.replace(/[\u202f\u00a0]/g, ' ');

describe('the sender name check', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['AB', 'De 3 à 11 caractères.'],
    ['ABCDEFGHIJKL', 'De 3 à 11 caractères.'],
    ['12345', 'Au moins une lettre : un numéro de téléphone ne se déclare pas.'],
    ['Ma Boutique', 'Lettres sans accent et chiffres seulement, sans espace ni ponctuation.'],
    ['Crêpe', 'Lettres sans accent et chiffres seulement, sans espace ni ponctuation.'],
    ['A-B', 'Lettres sans accent et chiffres seulement, sans espace ni ponctuation.'],
    ['Shop2024', null],
    ['  Promo24 ', null],
  ])('%j gives %j', (name, problem) => {
    expect(senderNameProblem(name)).toBe(problem);
  });
});

describe('the senders table', () => {
  const senders = { ok: ['SHOP', 'Martin'], pending: ['NEW'], blocked: ['PROMO'] };
  it('lists validated, waiting then refused senders and stars the default without regard to case', () => {
    expect(senderRows(senders, 'martin')).toEqual([
      { name: 'SHOP', status: 'ok', isDefault: false },
      { name: 'Martin', status: 'ok', isDefault: true },
      { name: 'NEW', status: 'pending', isDefault: false },
      { name: 'PROMO', status: 'blocked', isDefault: false },
    ]);
  });
  it('drops a default that is no longer validated, and knows a sender in any status', () => {
    expect(defaultIsStale(senders, 'MARTIN')).toBe(false);
    expect(defaultIsStale(senders, 'PROMO')).toBe(true);
    expect(defaultIsStale(senders, null)).toBe(false);
    expect(isKnownSender(senders, 'promo')).toBe(true);
    expect(isKnownSender(senders, 'Other')).toBe(false);
  });
});

describe("the service's answer to an addition", () => {
  it.each([
    [{ OK: [], ERRORS: { INFO: 'Nom trop générique.' } }, 'Expéditeur refusé : Nom trop générique.'],
    [{ OK: [], ERRORS: { A: 'un', B: 'deux' } }, 'Expéditeur refusé : un deux'],
    [{ OK: ['SHOP'], ERRORS: { X: 'non' } }, null],
    [{ OK: ['SHOP'], ERRORS: [] }, null],
    [{ OK: [], ERRORS: {} }, null],
    [null, null],
  ])('%j reads %j', (reply, text) => {
    expect(refusalText(reply)).toBe(text);
  });
});

describe('the rates search', () => {
  const rates: Rate[] = [
    { Country: 'France', CountryCode: '33', Cost: 0.045 },
    { Country: 'Belgique', CountryCode: '32', Cost: 0.07 },
    { Country: 'Luxembourg', CountryCode: '352', Cost: 0.09 },
    { Country: 'Allemagne', CountryCode: 49 as unknown as string, Cost: 0.07 },
  ];
  const countries = (search: string) => shownRates(rates, search).map((r) => r.Country);
  it.each(['+33', '0033', '33', ' 33 '])('finds the code typed as %j', (search) => {
    expect(countries(search)).toEqual(['France']);
  });
  it('matches names in lower case, codes by their start, and sorts by country', () => {
    expect(countries('fra')).toEqual(['France']);
    expect(countries('BEL')).toEqual(['Belgique']);
    expect(countries('3')).toEqual(['Belgique', 'France', 'Luxembourg']);
    expect(countries('49')).toEqual(['Allemagne']);
    expect(countries('')).toEqual(['Allemagne', 'Belgique', 'France', 'Luxembourg']);
    expect(countries('zz')).toEqual([]);
  });
});

describe('the question before cancelling', () => {
  const sending = (NbSMS: number, Cost: number): ScheduledSending => ({ SendingId: 1, ScheduledDateTime: '', Campaign: '', Message: '', NbSMS, Cost });
  it('agrees "crédit" with the amount, below 2 in the singular', () => {
    const one = cancelQuestion([sending(2, 1.5)]);
    expect(plain(one.text)).toBe('Annuler cet envoi planifié (2 SMS) ? Il ne partira pas et 1,5 crédit vous est rendu.');
    expect([one.cancelLabel, one.keepLabel]).toEqual(["Annuler l'envoi", 'Le garder']);
    expect(plain(cancelQuestion([sending(2, 2)]).text)).toBe('Annuler cet envoi planifié (2 SMS) ? Il ne partira pas et 2 crédits vous sont rendus.');
  });
  it('sums the SMS and credits of several sendings', () => {
    const many = cancelQuestion([sending(1200, 54), sending(3, 0.135)]);
    expect(plain(many.text)).toBe('Annuler ces 2 envois planifiés (1 203 SMS) ? Ils ne partiront pas et 54,14 crédits vous sont rendus.');
    expect([many.cancelLabel, many.keepLabel]).toEqual(['Annuler les envois', 'Les garder']);
    // Added up exactly: 0.8049999999999999 in binary would show 0,8.
    expect(plain(cancelQuestion([sending(1, 0.7), sending(1, 0.1), sending(1, 0.005)]).text)).toContain('0,81 crédit');
  });
});
