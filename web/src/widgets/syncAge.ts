// How long ago a blocklist was synchronised, in the blocklists screen and the status bar.
import { formatDateTime, parseServerDate } from '../foundation/format/dates';
import { tr } from '../foundation/i18n';

export function syncAgeText(syncedAt: string | null | undefined, now: number = Date.now()): string {
  const at = parseServerDate(syncedAt);
  if (!at) return tr('jamais synchronisée');
  const minutes = Math.round((now - at.getTime()) / 60_000);
  if (minutes < 1) return tr('à jour');
  if (minutes < 60) return tr('à jour il y a {min} min', { min: minutes });
  return tr('à jour le {date}', { date: formatDateTime(at, 'short') });
}
