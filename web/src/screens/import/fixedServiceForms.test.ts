import { describe, expect, it } from 'vitest';
import { axonautReady, helloassoCanConnect, helloassoTypeLabel, secretArg, weezeventCanConnect } from './fixedServiceForms';

describe('the HelloAsso, Weezevent and Axonaut form rules', () => {
  it('sends null only for an untouched field over a stored secret', () => {
    expect(secretArg('', true)).toBeNull();
    expect(secretArg('', false)).toBe('');
    expect(secretArg(' neuf ', true)).toBe(' neuf ');
  });

  it('counts a stored secret as given, a blank one as missing, and never trims the Weezevent password', () => {
    const wz = { apiKey: 'k', user: 'orga', password: 'pw', apiKeySaved: false, passwordSaved: false };
    const cases: [string, boolean, boolean][] = [
      ['HelloAsso typed', helloassoCanConnect('cid', 's3', false), true],
      ['HelloAsso stored', helloassoCanConnect('cid', '', true), true],
      ['HelloAsso blank secret', helloassoCanConnect('cid', '  ', true), false],
      ['HelloAsso blank id', helloassoCanConnect(' ', 's3', false), false],
      ['Weezevent typed', weezeventCanConnect(wz), true],
      ['Weezevent password of spaces', weezeventCanConnect({ ...wz, password: '  ' }), true],
      ['Weezevent key of spaces', weezeventCanConnect({ ...wz, apiKey: '  ' }), false],
      ['Weezevent no password', weezeventCanConnect({ ...wz, password: '' }), false],
      ['Weezevent stored secrets', weezeventCanConnect({ ...wz, apiKey: '', password: '', apiKeySaved: true, passwordSaved: true }), true],
      ['Axonaut no kind', axonautReady('k', false, { customers: false, prospects: false, suppliers: false }), false],
      ['Axonaut one kind, stored key', axonautReady('', true, { customers: false, prospects: false, suppliers: true }), true],
      ['Axonaut blank key', axonautReady('  ', false, { customers: true, prospects: true, suppliers: false }), false],
    ];
    for (const [what, got, want] of cases) expect(got, what).toBe(want);
  });

  it('labels the known form types and shows the others as they come', () => {
    expect(helloassoTypeLabel('Membership')).toBe('Adhésion');
    expect(helloassoTypeLabel('Crowdfunding')).toBe('Collecte');
    expect(helloassoTypeLabel('NewKind')).toBe('NewKind');
  });
});
