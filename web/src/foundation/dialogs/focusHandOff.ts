// Where the focus goes once a step is done and the control that started it is gone (a dialog's opener removed, the
// screen changed, a button disabled while it worked): to the control of the step that follows, so that the next Tab
// does not start again from the top of the page.
//
// One request is pending at a time, named by the key its target registers under. It is met once no modal is open but
// the target's own (the next step of a wizard), the focus is lost (on the body, on a removed or disabled element) and
// its target is there and usable; it is dropped as soon as the focus finds a control by itself (a dialog gave it back
// to its opener) or the user presses a key or the pointer, so that a late target never takes the focus from where the
// user went.
import { useCallback, useEffect, useRef } from 'react';

let wanted: string | null = null;
const targets = new Map<string, HTMLElement>();

function focusLost(): boolean {
  const at = document.activeElement;
  return !at || at === document.body || !at.isConnected || (at as HTMLButtonElement).disabled === true;
}

function usable(target: HTMLElement): boolean {
  return target.isConnected && !(target as HTMLButtonElement).disabled;
}

// What the user does in a modal leaves alone a request for after it closes, not one for a control of its own.
function drop(e: Event) {
  if (wanted === null) return;
  const modal = e.target instanceof Element ? e.target.closest('.modal-backdrop') : null;
  const target = targets.get(wanted);
  if (!modal || (target !== undefined && modal.contains(target))) wanted = null;
}

function onFocusIn(e: FocusEvent) {
  if (e.target !== document.body) drop(e);
}

let listening = false;
function listen() {
  if (listening) return;
  listening = true;
  document.addEventListener('focusin', onFocusIn, true);
  document.addEventListener('keydown', drop, true);
  document.addEventListener('pointerdown', drop, true);
}

// Tries the pending request now; the targets, the modals and the callers call it whenever one of its conditions
// may have become true.
export function settleFocus(): void {
  if (wanted === null || !focusLost()) return;
  const target = targets.get(wanted);
  if (!target || !usable(target) || [...document.querySelectorAll('.modal-backdrop')].some((m) => !m.contains(target))) return;
  wanted = null;
  target.focus();
}

export function handFocusTo(key: string): void {
  listen();
  wanted = key;
  settleFocus();
}

// The element that takes the focus handed to `key`; `ready` false while it cannot (disabled, still loading).
export function useFocusTarget<T extends HTMLElement>(key: string, ready = true): (element: T | null) => void {
  const element = useRef<T | null>(null);
  const register = useCallback(
    (next: T | null) => {
      const last = element.current;
      if (last && targets.get(key) === last) targets.delete(key);
      element.current = next;
      if (next) {
        targets.set(key, next);
        settleFocus();
      }
    },
    [key],
  );
  useEffect(() => {
    if (ready) settleFocus();
  }, [ready]);
  return register;
}

// Forgets the pending request and every target: for tests.
export function resetFocusHandOff(): void {
  wanted = null;
  targets.clear();
}
