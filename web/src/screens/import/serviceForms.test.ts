import { describe, expect, it } from 'vitest';
import {
  axonautFromSaved,
  axonautReady,
  edealCanList,
  edealFromSaved,
  emptyPrestashop,
  emptyAxonaut,
  emptyWeezevent,
  emptyWoo,
  helloassoCanConnect,
  helloassoFromSaved,
  helloassoTypeLabel,
  matchingPopulations,
  prestashopArgs,
  prestashopFromSaved,
  prestashopReady,
  secretArg,
  weezeventCanConnect,
  weezeventFromSaved,
  wooArgs,
  wooFromSaved,
  wooOptionsShown,
  wooReady,
} from './serviceForms';

describe('the connector forms', () => {
  it('send null for an untouched stored key and what is typed otherwise', () => {
    const { fields, save } = prestashopFromSaved({ shop: 'boutique.fr', newsletterOnly: false, savedSecrets: ['key'] });
    expect(save).toBe(true);
    expect(fields).toEqual({ ...emptyPrestashop, shop: 'boutique.fr', newsletterOnly: false, key: { typed: '', saved: true } });
    expect(prestashopReady(fields)).toBe(true);
    expect(prestashopArgs(fields).key).toBeNull();
    expect(prestashopArgs({ ...fields, key: { typed: 'NEUVE', saved: true } }).key).toBe('NEUVE');
    // Spaces typed over a stored key are a blank key, not the stored one.
    expect(prestashopReady({ ...fields, key: { typed: '  ', saved: true } })).toBe(false);
    expect(prestashopReady({ ...emptyPrestashop, shop: 'x', key: { typed: '', saved: false } })).toBe(false);
    expect(prestashopFromSaved(null)).toEqual({ fields: emptyPrestashop, save: false });
  });

  it('show the WooCommerce options at once when the saved record leaves their defaults', () => {
    expect(wooOptionsShown(emptyWoo)).toBe(false);
    expect(wooOptionsShown(wooFromSaved({ site: 's', shipping: true }).fields)).toBe(true);
    expect(wooOptionsShown(wooFromSaved({ site: 's', billing: false }).fields)).toBe(true);
    expect(wooOptionsShown(wooFromSaved({ site: 's', metaFilter: ' vip' }).fields)).toBe(true);
    const saved = wooFromSaved({ site: 's', metaKeep: false, savedSecrets: ['key', 'secret'] }).fields;
    expect(wooReady(saved)).toBe(true);
    expect(wooArgs(saved)).toEqual({
      site: 's',
      key: null,
      secret: null,
      options: { billing: true, shipping: false, metaFilter: '', metaKeep: false },
    });
    expect(wooReady({ ...saved, secret: { typed: '', saved: false } })).toBe(false);
  });

  it('list E-deal populations once address and token are given, and search them in any case', () => {
    expect(edealCanList(edealFromSaved({ url: 'https://crm/api/', savedSecrets: ['token'] }).fields)).toBe(true);
    expect(edealCanList(edealFromSaved({ url: ' ', savedSecrets: ['token'] }).fields)).toBe(false);
    const all = [
      { id: '1', name: 'CLIENTS VIP' },
      { id: '2', name: 'Prospects' },
    ];
    expect(matchingPopulations(all, ' vip ').map((p) => p.id)).toEqual(['1']);
    expect(matchingPopulations(all, '')).toEqual(all);
  });

  it('send null only for an untouched field over a stored secret', () => {
    expect(secretArg({ typed: '', saved: true })).toBeNull();
    expect(secretArg({ typed: '', saved: false })).toBe('');
    expect(secretArg({ typed: ' neuf ', saved: true })).toBe(' neuf ');
  });

  it('fill the HelloAsso, Weezevent and Axonaut fields from what is saved, never a secret', () => {
    expect(helloassoFromSaved({ clientId: 'cid', secret: 'fuite', savedSecrets: ['secret'] })).toEqual({
      fields: { clientId: 'cid', secret: { typed: '', saved: true } },
      save: true,
    });
    expect(weezeventFromSaved({ user: 'orga', withClosed: true, savedSecrets: ['password'] }).fields).toEqual({
      ...emptyWeezevent,
      user: 'orga',
      withClosed: true,
      password: { typed: '', saved: true },
    });
    expect(axonautFromSaved({ prospects: false, suppliers: true }).fields.kinds).toEqual({ customers: true, prospects: false, suppliers: true });
    expect(axonautFromSaved(null)).toEqual({ fields: emptyAxonaut, save: false });
  });

  it('count a stored secret as given, a blank one as missing, and never trim the Weezevent password', () => {
    const typed = (t: string) => ({ typed: t, saved: false });
    const kept = { typed: '', saved: true };
    const wz = { ...emptyWeezevent, apiKey: typed('k'), user: 'orga', password: typed('pw') };
    const kinds = (customers: boolean, prospects: boolean, suppliers: boolean) => ({ customers, prospects, suppliers });
    const cases: [string, boolean, boolean][] = [
      ['HelloAsso typed', helloassoCanConnect({ clientId: 'cid', secret: typed('s3') }), true],
      ['HelloAsso stored', helloassoCanConnect({ clientId: 'cid', secret: kept }), true],
      ['HelloAsso blank secret', helloassoCanConnect({ clientId: 'cid', secret: { typed: '  ', saved: true } }), false],
      ['HelloAsso blank id', helloassoCanConnect({ clientId: ' ', secret: typed('s3') }), false],
      ['Weezevent typed', weezeventCanConnect(wz), true],
      ['Weezevent password of spaces', weezeventCanConnect({ ...wz, password: typed('  ') }), true],
      ['Weezevent key of spaces', weezeventCanConnect({ ...wz, apiKey: typed('  ') }), false],
      ['Weezevent no password', weezeventCanConnect({ ...wz, password: typed('') }), false],
      ['Weezevent stored secrets', weezeventCanConnect({ ...wz, apiKey: kept, password: kept }), true],
      ['Axonaut no kind', axonautReady({ key: typed('k'), kinds: kinds(false, false, false) }), false],
      ['Axonaut one kind, stored key', axonautReady({ key: kept, kinds: kinds(false, false, true) }), true],
      ['Axonaut blank key', axonautReady({ key: typed('  '), kinds: kinds(true, true, false) }), false],
    ];
    for (const [what, got, want] of cases) expect(got, what).toBe(want);
  });

  it('label the known HelloAsso form types and show the others as they come', () => {
    expect(helloassoTypeLabel('Membership')).toBe('Adhésion');
    expect(helloassoTypeLabel('Crowdfunding')).toBe('Collecte');
    expect(helloassoTypeLabel('NewKind')).toBe('NewKind');
  });
});
