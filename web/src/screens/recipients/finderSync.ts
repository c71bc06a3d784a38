// The search pane's local finder against the view's: its own sends coming back through the view are echoes
// that must not overwrite what the user is typing.
import { emptyFinder, finderActive, type Finder } from '../../foundation/labels';

export type { Finder };

// Keys in the order the back end writes them back, so that JSON texts compare.
export function finderJson(f: Finder): string {
  const rules = f.rules.map((r) => ({ field: r.field, op: r.op, value: r.value }));
  const results =
    f.results && typeof f.results === 'object'
      ? { segment: (f.results as { segment?: unknown }).segment ?? null, sending: (f.results as { sending?: unknown }).sending ?? null }
      : (f.results ?? null);
  return JSON.stringify({
    text: f.text,
    field: f.field,
    mode: f.mode,
    highlights: f.highlights,
    highlightNone: f.highlightNone,
    rules,
    any: f.any,
    states: f.states,
    sent: f.sent,
    countries: f.countries,
    mobile: f.mobile,
    statuses: f.statuses,
    replied: f.replied,
    results,
  });
}

export function asFinder(f: Finder | null | undefined): Finder {
  return f ? { ...emptyFinder, ...f } : { ...emptyFinder };
}

export class FinderEcho {
  private sent: string[];

  constructor(initial: Finder | null | undefined) {
    this.sent = [finderJson(asFinder(initial))];
  }

  // The view's finder changed: true when it is one of ours coming back (keep the local copy).
  received(given: Finder | null | undefined): boolean {
    const json = finderJson(asFinder(given));
    const at = this.sent.indexOf(json);
    if (at >= 0) {
      this.sent = this.sent.slice(at);
      return true;
    }
    this.sent = [json];
    return false;
  }

  // Records a send; an inactive finder goes out as null and comes back as the empty finder.
  sending(local: Finder): void {
    this.sent.push(finderJson(local));
    if (!finderActive(local)) this.sent.push(finderJson(asFinder(null)));
  }
}

// Finder changes go to the back end one at a time; only the latest waiting one is sent after a running call.
export class FinderQueue {
  private pending: { finder: Finder | null } | null = null;
  private running = false;
  private send: (finder: Finder | null) => Promise<void>;

  constructor(send: (finder: Finder | null) => Promise<void>) {
    this.send = send;
  }

  push(finder: Finder | null): void {
    this.pending = { finder: finder && finderActive(finder) ? finder : null };
    if (!this.running) void this.drain();
  }

  private async drain(): Promise<void> {
    this.running = true;
    try {
      while (this.pending) {
        const { finder } = this.pending;
        this.pending = null;
        await this.send(finder).catch(() => {});
      }
    } finally {
      this.running = false;
    }
  }
}
