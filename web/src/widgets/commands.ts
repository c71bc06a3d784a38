// A screen's commands written once: id, label, key, whether it can run now and what it does. Its toolbar, its
// menus and its one key handler read the same table, so a key and the label a menu shows for it never disagree.
import type { LucideIcon } from 'lucide-react';
import { tr } from '../foundation/i18n';
import type { MenuItem } from './PopupMenu';

export interface Command {
  id: string;
  label: string;
  icon?: LucideIcon;
  // 'Mod+F', 'Mod+Shift+Z', 'F2', 'Delete' (Mod is Ctrl, or Cmd on a Mac); the first is the one menus show.
  keys?: string[];
  // The key acts only while the focus is inside this element (a CSS selector); anywhere on the page otherwise.
  within?: string;
  // A text field, a select or editable content keeps the key for itself (its own undo, select all…).
  notInFields?: boolean;
  enabled?: boolean;
  // While disabled the key is still kept from the browser, whose own action (saving the page…) must never start.
  heldWhenDisabled?: boolean;
  // The browser's own action for the key still happens (Escape still clears a search field).
  keepDefault?: boolean;
  // Why the command is disabled, when it is.
  title?: string;
  run: () => void;
}

export interface KeyStroke {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
}

interface Chord {
  mod: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
}

function chord(spec: string): Chord {
  const parts = spec.split('+');
  const key = parts.pop() ?? '';
  return { mod: parts.includes('Mod'), shift: parts.includes('Shift'), alt: parts.includes('Alt'), key };
}

// Letters compare without case: with Shift held the browser reports 'Z' for 'z'.
const sameKey = (typed: string, key: string) => (key.length === 1 ? typed.toLowerCase() === key.toLowerCase() : typed === key);

export function matches(stroke: KeyStroke, spec: string): boolean {
  const c = chord(spec);
  return (
    c.mod === (stroke.ctrlKey || stroke.metaKey) && c.shift === stroke.shiftKey && c.alt === stroke.altKey && sameKey(stroke.key, c.key)
  );
}

export function editingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

function bound(c: Command, stroke: KeyStroke): boolean {
  if (!c.keys?.some((k) => matches(stroke, k))) return false;
  if (c.notInFields && editingTarget(stroke.target)) return false;
  if (c.within) return stroke.target instanceof Element && stroke.target.closest(c.within) !== null;
  return true;
}

// The enabled command a key stroke runs, if any.
export function commandForKey(commands: readonly Command[], stroke: KeyStroke): Command | undefined {
  return commands.find((c) => c.enabled !== false && bound(c, stroke));
}

// The disabled command that keeps a key stroke from the browser, if any.
export function heldForKey(commands: readonly Command[], stroke: KeyStroke): Command | undefined {
  return commands.find((c) => c.enabled === false && c.heldWhenDisabled === true && bound(c, stroke));
}

export const isMac = () => typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform || navigator.userAgent);

const keyNames: Record<string, () => string> = { Delete: () => tr('Suppr.'), Escape: () => tr('Échap') };

// 'Ctrl+Shift+Z' as written on a PC, '⇧⌘Z' on a Mac.
export function keyLabel(spec: string, mac: boolean): string {
  const c = chord(spec);
  const key = keyNames[c.key]?.() ?? (c.key.length === 1 ? c.key.toUpperCase() : c.key);
  if (mac) return `${c.alt ? '⌥' : ''}${c.shift ? '⇧' : ''}${c.mod ? '⌘' : ''}${key}`;
  return [c.mod ? 'Ctrl' : '', c.alt ? 'Alt' : '', c.shift ? 'Shift' : '', key].filter(Boolean).join('+');
}

export function commandKey(command: Command, mac: boolean): string | undefined {
  return command.keys?.[0] === undefined ? undefined : keyLabel(command.keys[0], mac);
}

// A button's tooltip naming its key: 'Enregistrer (Ctrl+S)'.
export function keyTitle(command: Command, mac: boolean, label = command.label): string {
  const key = commandKey(command, mac);
  return key === undefined ? label : tr('{action} ({shortcut})', { action: label, shortcut: key });
}

export function menuItem(command: Command, mac: boolean, extra: Partial<MenuItem> = {}): MenuItem {
  return {
    label: command.label,
    icon: command.icon,
    shortcut: commandKey(command, mac),
    disabled: command.enabled === false,
    title: command.title,
    onClick: command.run,
    ...extra,
  };
}
