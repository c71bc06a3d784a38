// Dates of the page: server texts read as Paris time, shown in the account's zone and the page locale.
import { serverZone } from '../constants';
import { pageLocale } from '../i18n/language';
import { tr } from '../i18n';
import { territoryZones } from '../labels';

export type DateValue = Date | number | string | null | undefined;
export type DateStyle = 'short' | 'medium';

interface Wall {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

const fieldFormatters = new Map<string, Intl.DateTimeFormat>();

function fieldFormat(zone: string): Intl.DateTimeFormat {
  let format = fieldFormatters.get(zone);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
    fieldFormatters.set(zone, format);
  }
  return format;
}

function wallFields(t: number, zone: string): Wall {
  const parts: Record<string, number> = {};
  for (const part of fieldFormat(zone).formatToParts(t)) {
    if (part.type !== 'literal') parts[part.type] = Number(part.value);
  }
  return { year: parts.year, month: parts.month, day: parts.day, hour: parts.hour % 24, minute: parts.minute, second: parts.second };
}

function wallAsUtc(w: Wall): number {
  return Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second);
}

// Wall-clock time of the instant in the zone minus the instant, in milliseconds.
function offset(t: number, zone: string): number {
  return wallAsUtc(wallFields(t, zone)) - Math.floor(t / 1000) * 1000;
}

// Two passes, so that the instant is right on the days the zone moves between summer and winter time.
function wallToInstant(w: Wall, zone: string): number {
  const g = wallAsUtc(w);
  const r1 = g - offset(g, zone);
  return g - offset(r1, zone);
}

let chosenZone: string | null = null;

function zoneAccepted(name: string): boolean {
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: name });
    return true;
  } catch {
    return false;
  }
}

export function setAccountZone(name: string | null | undefined): void {
  chosenZone = name && zoneAccepted(name) ? name : null;
}

export function accountZone(): string {
  return chosenZone ?? Intl.DateTimeFormat().resolvedOptions().timeZone;
}

const serverText = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/;
const localInput = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/;

function wallFromMatch(m: RegExpExecArray): Wall {
  return {
    year: Number(m[1]),
    month: Number(m[2]),
    day: Number(m[3]),
    hour: Number(m[4]),
    minute: Number(m[5]),
    second: Number(m[6] ?? 0),
  };
}

// A 31 February or a 24:00 is no time at all, rather than a day or an hour later.
function validWall(w: Wall): boolean {
  const back = new Date(Date.UTC(w.year, w.month - 1, w.day));
  return (
    back.getUTCFullYear() === w.year &&
    back.getUTCMonth() === w.month - 1 &&
    back.getUTCDate() === w.day &&
    w.hour <= 23 &&
    w.minute <= 59 &&
    w.second <= 59
  );
}

function validInstant(t: number): Date | null {
  return Number.isFinite(t) ? new Date(t) : null;
}

// A date-time without zone from the server is Paris time; anything else goes to the platform's parser.
export function parseServerDate(value: string | null | undefined): Date | null {
  if (!value) return null;
  const text = value.trim();
  if (!text) return null;
  const m = serverText.exec(text);
  if (m) {
    const w = wallFromMatch(m);
    return validWall(w) ? validInstant(wallToInstant(w, serverZone)) : null;
  }
  return validInstant(Date.parse(text));
}

function instantOf(value: DateValue): Date | null {
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value : null;
  if (typeof value === 'number') return validInstant(value);
  if (typeof value === 'string') return parseServerDate(value);
  return null;
}

export function compareServerDates(a: string | null | undefined, b: string | null | undefined): number {
  return (parseServerDate(a)?.getTime() ?? 0) - (parseServerDate(b)?.getTime() ?? 0);
}

const shownFormatters = new Map<string, Intl.DateTimeFormat>();

// Grids show dates by the thousand: formatters are built once per locale, zone and form.
function dateFormat(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const locale = pageLocale();
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = shownFormatters.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    shownFormatters.set(key, format);
  }
  return format;
}

function show(value: DateValue, options: Intl.DateTimeFormatOptions, fallback: string): string {
  const instant = instantOf(value);
  if (!instant) return fallback;
  return dateFormat({ ...options, timeZone: accountZone() }).format(instant);
}

function hourStyle(): '2-digit' | 'numeric' {
  return pageLocale() === 'en-US' ? 'numeric' : '2-digit';
}

export function formatDateTime(value: DateValue, dateStyle: DateStyle = 'short', fallback = ''): string {
  return show(value, { dateStyle, timeStyle: 'short' }, fallback);
}

export function formatDate(value: DateValue, dateStyle: DateStyle = 'short', fallback = ''): string {
  return show(value, { dateStyle }, fallback);
}

export function formatDayMonth(value: DateValue, fallback = ''): string {
  return show(value, { day: 'numeric', month: 'short' }, fallback);
}

export function formatTime(value: DateValue, fallback = ''): string {
  return show(value, { hour: hourStyle(), minute: '2-digit' }, fallback);
}

function calendarDay(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const t = Date.UTC(y, mo - 1, d);
  const back = new Date(t);
  // 2025-02-30 must not roll over into March.
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d) return null;
  return t;
}

// A calendar date such as the credit's end date: the same day whatever the zone.
export function formatCalendarDate(value: string | null | undefined, dateStyle: DateStyle = 'short', fallback = ''): string {
  const t = value ? calendarDay(value.trim()) : null;
  if (t === null) return fallback;
  return dateFormat({ dateStyle, timeZone: 'UTC' }).format(t);
}

export function zoneLabel(): string {
  const zone = accountZone();
  const city = (zone.split('/').pop() ?? zone).replaceAll('_', ' ');
  let name: string | undefined;
  try {
    name = new Intl.DateTimeFormat(pageLocale(), { timeZone: zone, timeZoneName: 'longGeneric' })
      .formatToParts(Date.now())
      .find((part) => part.type === 'timeZoneName')?.value;
  } catch {
    name = undefined;
  }
  return name ? `${name} (${city})` : city;
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

function dayText(w: Pick<Wall, 'year' | 'month' | 'day'>): string {
  return `${pad(w.year, 4)}-${pad(w.month)}-${pad(w.day)}`;
}

export function parisToday(instant: Date = new Date()): string {
  return dayText(wallFields(instant.getTime(), serverZone));
}

export function isBeforeDay(value: string | null | undefined, day: string = parisToday()): boolean {
  if (!value || !/^\d{4}-\d{2}-\d{2}/.test(value)) return false;
  return value.slice(0, 10) < day;
}

export function isWithinDays(value: string | null | undefined, days: number, day: string = parisToday()): boolean {
  if (!value) return false;
  const date = calendarDay(value);
  const start = calendarDay(day);
  if (date === null || start === null) return false;
  const end = Date.UTC(new Date(start).getUTCFullYear(), new Date(start).getUTCMonth(), new Date(start).getUTCDate() + days);
  return date >= start && date <= end;
}

export function toLocalInput(instant: Date): string {
  const w = wallFields(instant.getTime(), accountZone());
  return `${dayText(w)}T${pad(w.hour)}:${pad(w.minute)}`;
}

export function fromLocalInput(text: string | null | undefined): Date | null {
  const m = text ? localInput.exec(text) : null;
  if (!m) return null;
  const w = wallFromMatch(m);
  return validWall(w) ? validInstant(wallToInstant(w, accountZone())) : null;
}

export function toOffsetString(instant: Date): string {
  const zone = accountZone();
  const t = instant.getTime();
  const w = wallFields(t, zone);
  const minutes = Math.round(offset(t, zone) / 60000);
  const sign = minutes >= 0 ? '+' : '-';
  const size = Math.abs(minutes);
  return `${dayText(w)}T${pad(w.hour)}:${pad(w.minute)}:${pad(w.second)}${sign}${pad(Math.floor(size / 60))}:${pad(size % 60)}`;
}

export interface QuietTerritory {
  label: string;
  count: number;
  time: string;
}

// SMS may not reach French territories before 8:00, from 21:00 on, or on a Sunday, in their own time.
export function quietHourTerritories(counts: Record<string, number>, instant: Date): QuietTerritory[] {
  const quiet: QuietTerritory[] = [];
  const codes = Object.keys(counts).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const code of codes) {
    const territory = territoryZones[code];
    const count = counts[code];
    if (!territory || !(count > 0)) continue;
    const w = wallFields(instant.getTime(), territory.zone);
    const sunday = new Date(Date.UTC(w.year, w.month - 1, w.day)).getUTCDay() === 0;
    if (!sunday && w.hour >= 8 && w.hour < 21) continue;
    const time = dateFormat({
      timeZone: territory.zone,
      hour: hourStyle(),
      minute: '2-digit',
      ...(sunday ? { weekday: 'long' } : {}),
    }).format(instant);
    quiet.push({ label: tr(territory.phrase), count, time });
  }
  return quiet;
}
