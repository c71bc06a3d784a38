// The personalisation functions as the editor changes them: a copy of the campaign's list until it is saved.
import type { MergeFunction } from '../../foundation/bridge/records';

export type { MergeFunction };
import { markText } from '../../foundation/i18n';


export const newFunctionName = markText('Nouvelle fonction');
export const numberedFunctionName = markText('Nouvelle fonction {n}');

// The first of "Nouvelle fonction", "Nouvelle fonction 2", 3… that no function uses, whatever its case.
export function freeFunctionName(list: MergeFunction[], base: string, numbered: (n: number) => string): string {
  const taken = new Set(list.map((f) => f.name.toLowerCase()));
  if (!taken.has(base.toLowerCase())) return base;
  let n = 2;
  while (taken.has(numbered(n).toLowerCase())) n += 1;
  return numbered(n);
}

export const blankFunction = (name: string): MergeFunction => ({ name, rules: [], any: false, ifTrue: '', ifFalse: '' });

// A change of the condition drops the condition the previous version wrote, which the rules now replace.
export function editFunction(f: MergeFunction, patch: Partial<MergeFunction>): MergeFunction {
  const next = { ...f, ...patch };
  if ('rules' in patch || 'any' in patch) delete next.legacyCondition;
  return next;
}

export function removeAt(list: MergeFunction[], index: number): { list: MergeFunction[]; selected: number | null } {
  const rest = list.filter((_, i) => i !== index);
  return { list: rest, selected: rest.length === 0 ? null : Math.max(0, index - 1) };
}

export const mergeTag = (name: string) => `{{${name.trim()}}}`;
