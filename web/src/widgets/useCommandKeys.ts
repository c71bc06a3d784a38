// The page's one window key handler. Every mounted commands table (the shell's, the screen on show) registers here
// and is read in the order it was mounted; a key belongs to one command across them all, which a test checks.
import { useEffect, useRef } from 'react';
import { commandForKey, heldForKey, type Command } from './commands';

const tables = new Set<{ current: readonly Command[] }>();

function onKey(e: KeyboardEvent) {
  // An open dialog answers its own keys.
  if (document.querySelector('.modal-backdrop')) return;
  for (const table of tables) {
    const command = commandForKey(table.current, e);
    if (command) {
      if (!command.keepDefault) e.preventDefault();
      command.run();
      return;
    }
  }
  for (const table of tables) if (heldForKey(table.current, e)) return e.preventDefault();
}

export function useCommandKeys(commands: readonly Command[]) {
  const table = useRef(commands);
  table.current = commands;
  useEffect(() => {
    if (tables.size === 0) window.addEventListener('keydown', onKey);
    tables.add(table);
    return () => {
      tables.delete(table);
      if (tables.size === 0) window.removeEventListener('keydown', onKey);
    };
  }, []);
}
