// The live count of the replace dialog. Every change of the criteria numbers a new request; an answer for
// any other number is dropped, so the count shown, and "Remplacer tout", always belong to what is typed now.
import { errorText } from '../../foundation/bridge';

export interface ReplaceReport {
  cells: number;
  rows: number;
}

export type CountState =
  | { status: 'inactive'; seq: number }
  | { status: 'waiting'; seq: number }
  | { status: 'counted'; seq: number; report: ReplaceReport }
  | { status: 'failed'; seq: number; error: string };

export type CountRequest = () => Promise<ReplaceReport>;

export const countDelay = 250;

export class ReplaceCounter {
  private seq = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private current: CountState = { status: 'inactive', seq: 0 };
  private listener: (state: CountState) => void;

  constructor(listener: (state: CountState) => void) {
    this.listener = listener;
  }

  get state(): CountState {
    return this.current;
  }

  private set(state: CountState) {
    this.current = state;
    this.listener(state);
  }

  // A new set of criteria: the old count is gone at once; when active a count is asked after the delay.
  change(active: boolean, request: CountRequest): void {
    const seq = ++this.seq;
    clearTimeout(this.timer);
    if (!active) {
      this.set({ status: 'inactive', seq });
      return;
    }
    this.set({ status: 'waiting', seq });
    this.timer = setTimeout(() => {
      request().then(
        (report) => {
          if (seq === this.seq) this.set({ status: 'counted', seq, report: { cells: Number(report?.cells) || 0, rows: Number(report?.rows) || 0 } });
        },
        (failure: unknown) => {
          if (seq === this.seq) this.set({ status: 'failed', seq, error: errorText(failure) });
        },
      );
    }, countDelay);
  }

  // True only when the count for the current criteria has arrived and found cells.
  canApply(): boolean {
    return this.current.status === 'counted' && this.current.seq === this.seq && this.current.report.cells > 0;
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.seq++;
  }
}
