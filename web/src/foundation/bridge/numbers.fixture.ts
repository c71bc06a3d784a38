// Numbers as the back end writes them beside their msisdn (its `display`, the one form every screen shows);
// the back end's own tests pin the same three forms.
export const backEndNumbers = [
  { msisdn: '33612345678', display: '+33 6 12 34 56 78', country: 'FR' },
  { msisdn: '32470123456', display: '+32 470 12 34 56', country: 'BE' },
  { msisdn: '41791234567', display: '+41 79 123 45 67', country: 'CH' },
] as const;

// The back end's `phone_check` answer for one of those numbers, typed with its "+".
export function phoneCheck(args: Record<string, unknown>) {
  const known = backEndNumbers.find((n) => `+${n.msisdn}` === args.phone);
  if (!known) throw new Error(`no back-end form for ${String(args.phone)} in this fixture`);
  return { display: known.display, country: known.country, valid: true, problem: null };
}
