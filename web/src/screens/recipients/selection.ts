// The page's selection of rows and what the grid's clicks and the sort headers make of it.
import type { Target } from '../../foundation/bridge/records';

export interface Selection {
  all: boolean;
  ids: number[];
}

export const noSelection: Selection = Object.freeze({ all: false, ids: [] }) as Selection;
export const allSelected: Selection = Object.freeze({ all: true, ids: [] }) as Selection;

export function selectedCount(selection: Selection, viewLen: number): number {
  return selection.all ? viewLen : selection.ids.length;
}

export function selectionTarget(selection: Selection): Target {
  return selection.all ? { kind: 'view' } : { kind: 'ids', ids: [...selection.ids] };
}

export function isSelected(selection: Selection, id: number): boolean {
  return selection.all || selection.ids.includes(id);
}

export interface Press {
  index: number;
  id: number;
  shift: boolean;
  toggle: boolean;
}

export interface PressOutcome {
  selection: Selection;
  cursor: number | null;
}

export type FetchIds = (offset: number, limit: number) => Promise<number[]>;

// A press on a row: Shift takes the range from the cursor (added to the ids with Ctrl), Ctrl toggles the row,
// anything else selects it alone. Rejects with the range lookup's failure.
export async function pressRow(selection: Selection, cursor: number | null, press: Press, fetchIds: FetchIds): Promise<PressOutcome> {
  if (press.shift && cursor !== null) {
    const from = Math.min(cursor, press.index);
    const to = Math.max(cursor, press.index);
    const ids = await fetchIds(from, to - from + 1);
    const range = Array.isArray(ids) ? ids : [];
    if (press.toggle && !selection.all) {
      const kept = new Set(selection.ids);
      return { selection: { all: false, ids: [...selection.ids, ...range.filter((id) => !kept.has(id))] }, cursor };
    }
    return { selection: { all: false, ids: range }, cursor };
  }
  if (press.toggle) {
    const base = selection.all ? [] : selection.ids;
    const ids = base.includes(press.id) ? base.filter((id) => id !== press.id) : [...base, press.id];
    return { selection: { all: false, ids }, cursor: press.index };
  }
  return { selection: { all: false, ids: [press.id] }, cursor: press.index };
}

export interface SortState {
  sortBy: string | null;
  sortAsc: boolean;
}

// Ascending, then descending, then no sort.
export function nextSort(current: SortState, key: string): SortState {
  if (current.sortBy === key && current.sortAsc) return { sortBy: key, sortAsc: false };
  if (current.sortBy === key) return { sortBy: null, sortAsc: true };
  return { sortBy: key, sortAsc: true };
}
