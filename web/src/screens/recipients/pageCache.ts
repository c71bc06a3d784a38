// The grid's rows, fetched a page of 100 at a time for one data version, with the previous version's pages
// kept on screen until the new ones have all arrived.
import type { RecipientRow } from '../../foundation/bridge/records';

export const pageSize = 100;

export type FetchRows = (offset: number, limit: number) => Promise<RecipientRow[]>;

export interface PageCacheHooks {
  // Called with every page stored, before the redraw, so that pending edits the rows show can go.
  onRows?: (rows: RecipientRow[]) => void;
  onError?: (failure: unknown) => void;
  onChange?: () => void;
}

export class PageCache {
  private version: number | null = null;
  private pages = new Map<number, RecipientRow[]>();
  private fetching = new Set<number>();
  private fallback: Map<number, RecipientRow[]> | null = null;
  private fetchRows: FetchRows;
  private hooks: PageCacheHooks;

  constructor(fetchRows: FetchRows, hooks: PageCacheHooks = {}) {
    this.fetchRows = fetchRows;
    this.hooks = hooks;
  }

  setHooks(hooks: PageCacheHooks): void {
    this.hooks = hooks;
  }

  // Asks for the pages of the rows [first, end) that are neither cached nor on their way.
  ensure(version: number, first: number, end: number): void {
    if (version !== this.version) {
      if (this.version !== null) {
        // Pages of an older version than the last one are worth nothing once the last one has some.
        this.fallback = this.pages.size > 0 || !this.fallback ? this.pages : this.fallback;
      }
      this.version = version;
      this.pages = new Map();
      this.fetching = new Set();
    }
    if (end <= first) return;
    for (let page = Math.floor(first / pageSize); page <= Math.floor((end - 1) / pageSize); page++) {
      if (this.pages.has(page) || this.fetching.has(page)) continue;
      this.fetch(page);
    }
  }

  private fetch(page: number): void {
    const pages = this.pages;
    const fetching = this.fetching;
    fetching.add(page);
    this.fetchRows(page * pageSize, pageSize).then(
      (rows) => {
        if (pages !== this.pages) return;
        const list = Array.isArray(rows) ? rows : [];
        pages.set(page, list);
        this.hooks.onRows?.(list);
        fetching.delete(page);
        if (fetching.size === 0) this.fallback = null;
        this.hooks.onChange?.();
      },
      (failure: unknown) => {
        if (pages !== this.pages) return;
        fetching.delete(page);
        this.hooks.onError?.(failure);
        this.hooks.onChange?.();
      },
    );
  }

  row(index: number): RecipientRow | undefined {
    const page = Math.floor(index / pageSize);
    const slot = index - page * pageSize;
    return this.pages.get(page)?.[slot] ?? this.fallback?.get(page)?.[slot];
  }

  // Only the current version's rows: a lookup that must not act on a row the new view may have moved.
  currentRow(index: number): RecipientRow | undefined {
    const page = Math.floor(index / pageSize);
    return this.pages.get(page)?.[index - page * pageSize];
  }

  loading(page: number): boolean {
    return this.fetching.has(page);
  }

  hasFallback(): boolean {
    return this.fallback !== null;
  }
}
