// The one way the shell's services reach a screen or a dialog: MainShell provides them, useShell() reads them.
import { createContext, useContext } from 'react';
import type { ShellApi } from './registry';

export const ShellContext = createContext<ShellApi | null>(null);

export function useShell(): ShellApi {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('useShell() outside the main shell');
  return shell;
}
