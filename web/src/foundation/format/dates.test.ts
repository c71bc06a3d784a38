import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../i18n';
import {
  accountZone,
  compareServerDates,
  formatCalendarDate,
  formatDateTime,
  formatTime,
  fromLocalInput,
  isBeforeDay,
  isWithinDays,
  parisToday,
  parseServerDate,
  quietHourTerritories,
  setAccountZone,
  toLocalInput,
  toOffsetString,
  zoneLabel,
} from './dates';

beforeEach(() => setPageLanguage('fr'));
afterEach(() => setAccountZone(null));

const utc = (text: string) => new Date(text).getTime();

describe('parseServerDate', () => {
  it.each([
    ['winter time', '2025-01-15 12:00:00', '2025-01-15T11:00:00Z'],
    ['summer time, T and no seconds', '2025-07-01T12:00', '2025-07-01T10:00:00Z'],
    ['the hour skipped in spring', '2025-03-30 02:30:00', '2025-03-30T01:30:00Z'],
    ['the hour repeated in autumn', '2025-10-26 02:30:00', '2025-10-26T01:30:00Z'],
    ['just after the autumn change', '2025-10-26 03:00:00', '2025-10-26T02:00:00Z'],
    ['a text in UTC', '2025-03-30T02:30:00Z', '2025-03-30T02:30:00Z'],
    ['a text with an offset', '2025-03-30T02:30:00+05:00', '2025-03-29T21:30:00Z'],
    ['surrounding spaces', '  2025-01-15 12:00  ', '2025-01-15T11:00:00Z'],
  ])('reads %s', (_, text, expected) => {
    expect(parseServerDate(text)?.getTime()).toBe(utc(expected));
  });

  it.each(['', '   ', 'demain', '2025-13-01 10:00', '2025-02-29 10:00', '2025-01-01 24:00', '2025-01-01 10:60', null, undefined])('gives null for %s', (text) => {
    expect(parseServerDate(text)).toBeNull();
  });

  it('orders missing dates as the epoch', () => {
    expect(compareServerDates('2025-01-01 00:00', null)).toBeGreaterThan(0);
    expect(compareServerDates('x', undefined)).toBe(0);
  });
});

describe('shown dates', () => {
  it('shows the account zone, and the fallback for what cannot be read', () => {
    setAccountZone('America/New_York');
    expect(formatDateTime('2025-01-15 12:00:00')).toBe('15/01/2025 06:00');
    expect(formatDateTime('n/a', 'short', '–')).toBe('–');
    expect(formatTime(new Date('2025-01-15T14:05:00Z'))).toBe('09:05');
    setPageLanguage('en');
    expect(formatTime(new Date('2025-01-15T14:05:00Z'))).toBe('9:05 AM');
  });

  it('names the account zone with its city', () => {
    setAccountZone('America/Los_Angeles');
    setPageLanguage('en');
    expect(zoneLabel()).toBe('Pacific Time (Los Angeles)');
  });

  it('ignores a zone the platform does not know', () => {
    setAccountZone('Europe/Nowhere');
    expect(accountZone()).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
  });

  it.each(['Pacific/Honolulu', 'Pacific/Kiritimati', 'Europe/Paris'])('formatCalendarDate keeps the day in %s', (zone) => {
    setAccountZone(zone);
    expect(formatCalendarDate('2025-12-31T23:00:00Z')).toBe('31/12/2025');
    setPageLanguage('en');
    expect(formatCalendarDate('2025-12-31T23:00:00Z', 'medium')).toBe('Dec 31, 2025');
  });

  it.each(['', '2025-02-30', 'bientôt', null])('formatCalendarDate gives the fallback for %s', (value) => {
    expect(formatCalendarDate(value, 'short', '–')).toBe('–');
  });
});

describe('days in Paris', () => {
  it('takes the Paris date of the instant', () => {
    expect(parisToday(new Date('2025-12-31T23:30:00Z'))).toBe('2026-01-01');
  });

  it.each([
    ['2025-03-09 10:00', '2025-03-10', true],
    ['2025-03-10', '2025-03-10', false],
    ['soon', '2025-03-10', false],
  ])('isBeforeDay(%s, %s)', (value, day, expected) => {
    expect(isBeforeDay(value, day)).toBe(expected);
  });

  it.each([
    ['2025-12-31', true],
    ['2026-01-07 23:59', true],
    ['2026-01-08', false],
    ['2025-12-30', false],
  ])('isWithinDays(%s, 7) from 2025-12-31', (value, expected) => {
    expect(isWithinDays(value, 7, '2025-12-31')).toBe(expected);
  });
});

describe('date-time inputs in the account zone', () => {
  it.each([
    ['2025-07-01T12:00:00Z', '2025-07-01T14:00', '2025-07-01T14:00:00+02:00'],
    ['2025-01-01T12:00:30Z', '2025-01-01T13:00', '2025-01-01T13:00:30+01:00'],
  ])('%s reads %s and writes %s', (instant, local, withOffset) => {
    setAccountZone('Europe/Paris');
    expect(toLocalInput(new Date(instant))).toBe(local);
    expect(toOffsetString(new Date(instant))).toBe(withOffset);
    expect(fromLocalInput(`${local}:${instant.slice(17, 19)}`)?.getTime()).toBe(utc(instant));
  });

  it('writes offsets behind UTC and of half hours', () => {
    setAccountZone('America/St_Johns');
    expect(toOffsetString(new Date('2025-01-15T12:00:00Z'))).toBe('2025-01-15T08:30:00-03:30');
    setAccountZone('UTC');
    expect(toOffsetString(new Date('2025-01-15T12:00:00Z'))).toBe('2025-01-15T12:00:00+00:00');
  });

  it.each(['2025-07-01 12:00', '2025-07-01', '2025-04-31T10:00', 'x'])('fromLocalInput refuses %s', (text) => {
    expect(fromLocalInput(text)).toBeNull();
  });
});

describe('quietHourTerritories', () => {
  const winterMonday10 = new Date('2025-01-13T09:00:00Z');
  const sunday10 = new Date('2025-01-12T09:00:00Z');

  it('lists the territories outside 8:00-21:00, in code order, and skips empty and unknown ones', () => {
    expect(quietHourTerritories({ RE: 4, GP: 3, FR: 10, MQ: 0, US: 5 }, winterMonday10)).toEqual([
      { label: 'en Guadeloupe', count: 3, time: '05:00' },
    ]);
  });

  it('lists a Sunday with its weekday', () => {
    expect(quietHourTerritories({ FR: 2 }, sunday10)).toEqual([{ label: 'en métropole', count: 2, time: 'dimanche 10:00' }]);
    setPageLanguage('en');
    expect(quietHourTerritories({ FR: 2 }, sunday10)).toEqual([{ label: 'in mainland France', count: 2, time: 'Sunday 10:00 AM' }]);
  });

  it.each([
    ['2025-01-13T06:59:00Z', true],
    ['2025-01-13T07:00:00Z', false],
    ['2025-01-13T19:59:00Z', false],
    ['2025-01-13T20:00:00Z', true],
  ])('in Paris at %s quiet is %s', (instant, quiet) => {
    expect(quietHourTerritories({ FR: 1 }, new Date(instant))).toHaveLength(quiet ? 1 : 0);
  });
});
