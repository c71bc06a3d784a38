// Keeps the keys typed between "add a row" and the moment the new row's editor shows, so that nothing the
// user types fast is lost.
export type BufferedMove = 'next' | 'previous' | 'down';

export interface TakenKeys {
  text: string;
  move: BufferedMove | null;
}

type Item = { char: string } | { move: BufferedMove };

const fieldMoveGrace = 1500;

export class TypeAheadBuffer {
  private items: Item[] = [];
  private installed = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private target: Window;

  constructor(target: Window = window) {
    this.target = target;
  }

  private readonly onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
    let item: Item | null = null;
    if (e.key.length === 1) item = { char: e.key };
    else if (e.key === 'Tab') item = { move: e.shiftKey ? 'previous' : 'next' };
    else if (e.key === 'Enter') item = { move: 'down' };
    else if (e.key === 'Backspace') {
      const last = this.items[this.items.length - 1];
      if (last && 'char' in last) this.items.pop();
    } else return;
    if (item) this.items.push(item);
    e.preventDefault();
    e.stopImmediatePropagation();
  };

  get active(): boolean {
    return this.installed;
  }

  start(): void {
    this.items = [];
    clearTimeout(this.timer);
    this.timer = undefined;
    if (!this.installed) {
      this.target.addEventListener('keydown', this.onKey, true);
      this.installed = true;
    }
  }

  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.installed) this.target.removeEventListener('keydown', this.onKey, true);
    this.installed = false;
    this.items = [];
  }

  // The characters up to the first kept move, and that move. After a field move the buffer stays a little
  // longer, so that the next field's editor gets what the user typed after the Tab.
  take(): TakenKeys {
    if (!this.installed) return { text: '', move: null };
    const at = this.items.findIndex((item) => 'move' in item);
    const chars = (at < 0 ? this.items : this.items.slice(0, at)) as { char: string }[];
    const text = chars.map((c) => c.char).join('');
    if (at < 0) {
      this.stop();
      return { text, move: null };
    }
    const move = (this.items[at] as { move: BufferedMove }).move;
    this.items = this.items.slice(at + 1);
    if (move === 'down') this.stop();
    else {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.stop(), fieldMoveGrace);
    }
    return { text, move };
  }
}

export const typeAhead = new TypeAheadBuffer(typeof window === 'undefined' ? (undefined as unknown as Window) : window);
