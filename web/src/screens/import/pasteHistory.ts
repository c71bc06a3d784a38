// The paste area's own undo history: the browser's would be lost whenever the text is set from outside,
// and it makes one step of every pasted block and every burst of typing alike.
export interface Snapshot {
  text: string;
  start: number;
  end: number;
}

export interface History {
  undo: Snapshot[];
  redo: Snapshot[];
  // Whether the last change was typing, and when it happened: a burst of typing is one step.
  typing: boolean;
  at: number;
}

export const historyLimit = 100;
const typingJoin = 1000;

export const emptyHistory: History = { undo: [], redo: [], typing: false, at: 0 };

// `previous` is the text and selection just before the change.
export function recordChange(history: History, previous: Snapshot, typing: boolean, now: number): History {
  const join = typing && history.typing && now - history.at < typingJoin;
  const undo = join ? history.undo : [...history.undo, previous].slice(-historyLimit);
  return { undo, redo: [], typing, at: now };
}

// Both answer the snapshot to restore, or null when there is none; the next change starts a new step.
export function undoStep(history: History, current: Snapshot): { history: History; restore: Snapshot } | null {
  const restore = history.undo.at(-1);
  if (!restore) return null;
  return {
    history: { undo: history.undo.slice(0, -1), redo: [...history.redo, current], typing: false, at: 0 },
    restore,
  };
}

export function redoStep(history: History, current: Snapshot): { history: History; restore: Snapshot } | null {
  const restore = history.redo.at(-1);
  if (!restore) return null;
  return {
    history: { undo: [...history.undo, current].slice(-historyLimit), redo: history.redo.slice(0, -1), typing: false, at: 0 },
    restore,
  };
}

export type HistoryKey = 'undo' | 'redo' | null;

// Ctrl or Cmd alike, never with Alt: Z takes back, Y or Shift+Z redoes.
export function historyKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): HistoryKey {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === 'z') return e.shiftKey ? 'redo' : 'undo';
  if (key === 'y') return 'redo';
  return null;
}
