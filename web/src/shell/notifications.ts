// The notification centre's list: kept per account in local storage, newest first, at most 100 entries.
import { parisToday } from '../foundation/format/dates';
import { formatDateTime, formatTime } from '../foundation/format/dates';
import { readJsonArray, readStorage, storageKeys, writeJson, writeStorage } from '../foundation/storage';

export interface ShellNotification {
  id: number;
  at: string;
  text: string;
  level: 'info' | 'error';
  important: boolean;
  campaign: string | null;
  action: { label: string; fix: string } | null;
}

export const maxNotifications = 100;

export function addNotification(
  list: readonly ShellNotification[],
  note: Omit<ShellNotification, 'id' | 'at'>,
  now: Date = new Date(),
): ShellNotification[] {
  const id = list.reduce((top, n) => Math.max(top, n.id), 0) + 1;
  return [{ ...note, id, at: now.toISOString() }, ...list].slice(0, maxNotifications);
}

// ISO times of the same form compare as texts.
export function unreadCount(list: readonly ShellNotification[], seen: string): number {
  return list.filter((n) => n.important && n.at > seen).length;
}

export function counterText(unread: number): string {
  return unread > 99 ? '99+' : String(unread);
}

export function notificationTime(at: string, now: Date = new Date()): string {
  const day = parisToday(new Date(at));
  return day === parisToday(now) ? formatTime(at) : formatDateTime(at, 'short');
}

function isNotification(value: unknown): value is ShellNotification {
  if (value === null || typeof value !== 'object') return false;
  const n = value as Record<string, unknown>;
  return typeof n.id === 'number' && typeof n.at === 'string' && typeof n.text === 'string';
}

export function loadNotifications(technicalId: string): ShellNotification[] {
  return readJsonArray(storageKeys.notes(technicalId)).filter(isNotification).slice(0, maxNotifications);
}

export function saveNotifications(technicalId: string, list: readonly ShellNotification[]): void {
  writeJson(storageKeys.notes(technicalId), list);
}

export function loadSeen(technicalId: string): string {
  return readStorage(storageKeys.notesSeen(technicalId)) ?? '';
}

export function saveSeen(technicalId: string, seen: string): void {
  writeStorage(storageKeys.notesSeen(technicalId), seen);
}
