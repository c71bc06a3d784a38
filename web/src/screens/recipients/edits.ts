// Cell edits on their way to the back end: the value shown until the fetched rows show it, and the one
// chain that sends them strictly in the order they were committed.
import type { Field, RecipientRow } from '../../foundation/bridge/records';

// "phone" or a user column's id.
export type FieldKey = 'phone' | number;

export function fieldOf(key: FieldKey): Field {
  return key === 'phone' ? { kind: 'phone' } : { kind: 'column', id: key };
}

const cellKey = (rowId: number, key: FieldKey) => `${rowId}:${key}`;

export class PendingEdits {
  private values = new Map<string, { rowId: number; key: FieldKey; value: string }>();

  get(rowId: number, key: FieldKey): string | undefined {
    return this.values.get(cellKey(rowId, key))?.value;
  }

  set(rowId: number, key: FieldKey, value: string): void {
    this.values.set(cellKey(rowId, key), { rowId, key, value });
  }

  // Removes the edit only while it still holds this value: a later edit of the same cell stays.
  clear(rowId: number, key: FieldKey, value?: string): void {
    const k = cellKey(rowId, key);
    const entry = this.values.get(k);
    if (entry && (value === undefined || entry.value === value)) this.values.delete(k);
  }

  // Drops every edit that fetched rows already show. `columnIds` gives the column of each values entry.
  settle(rows: RecipientRow[], columnIds: readonly number[]): void {
    if (this.values.size === 0) return;
    for (const row of rows) {
      const phone = this.values.get(cellKey(row.id, 'phone'));
      if (phone && phone.value === row.phone) this.values.delete(cellKey(row.id, 'phone'));
      columnIds.forEach((id, i) => {
        const cell = this.values.get(cellKey(row.id, id));
        if (cell && cell.value === (row.values?.[i] ?? '')) this.values.delete(cellKey(row.id, id));
      });
    }
  }

  get size(): number {
    return this.values.size;
  }
}

// Each task starts once the previous one has settled, whatever its outcome.
export class CommitChain {
  private tail: Promise<void> = Promise.resolve();

  append(task: () => Promise<unknown>): Promise<void> {
    const run = this.tail.then(task).then(
      () => undefined,
      () => undefined,
    );
    this.tail = run;
    return run;
  }

  // Resolves when everything appended so far has settled.
  idle(): Promise<void> {
    return this.tail;
  }
}

// What a committed editor sends: nothing when the value did not change. An unloaded row's user cell has
// no known old value, so it is always sent.
export function commitNeeded(old: string | undefined, value: string): boolean {
  return old === undefined || old !== value;
}
