import { describe, expect, it } from 'vitest';
import {
  edealCanList,
  edealFromSaved,
  emptyPrestashop,
  emptyWoo,
  matchingPopulations,
  prestashopArgs,
  prestashopFromSaved,
  prestashopReady,
  wooArgs,
  wooFromSaved,
  wooOptionsShown,
  wooReady,
} from './serviceForms';

describe('the PrestaShop, WooCommerce and E-deal forms', () => {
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
});
