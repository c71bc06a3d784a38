// The rows a row tool acts on: the selection, the filtered view or the whole list.
import type { Target } from '../foundation/bridge/records';
import { markText } from '../foundation/i18n';

export interface RowScope {
  selection: { target: Target; count: number } | null;
  view: number | null;
  total: number;
}

export type ScopeChoice = 'selection' | 'view' | 'all';

export const scopeLabel: Readonly<Record<ScopeChoice, string>> = {
  selection: markText('Lignes sélectionnées ({n})'),
  view: markText('Lignes affichées par la recherche ou le filtre ({n})'),
  all: markText('Toute la liste ({n})'),
};

export function offeredScopes(scope: RowScope): ScopeChoice[] {
  const out: ScopeChoice[] = [];
  if (scope.selection) out.push('selection');
  if (scope.view !== null) out.push('view');
  out.push('all');
  return out;
}

export function defaultScope(scope: RowScope, allowSelection = true): ScopeChoice {
  if (allowSelection && scope.selection) return 'selection';
  if (scope.view !== null) return 'view';
  return 'all';
}

// A choice that is no longer offered falls back to the whole list.
export function scopeTarget(scope: RowScope, choice: ScopeChoice): { target: Target; count: number; choice: ScopeChoice } {
  if (choice === 'selection' && scope.selection) return { ...scope.selection, choice };
  if (choice === 'view' && scope.view !== null) return { target: { kind: 'view' }, count: scope.view, choice };
  return { target: { kind: 'all' }, count: scope.total, choice: 'all' };
}
