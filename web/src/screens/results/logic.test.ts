import { beforeEach, describe, expect, it } from 'vitest';
import type { ResultCounts, ResultGroup } from '../../foundation/bridge/records';
import { setPageLanguage } from '../../foundation/i18n';
import { groupSubtitle, latestStatusesAt, pagerText, repliesClipboard, repliesText, segmentCount } from './results';

const counts = (c: Partial<ResultCounts> = {}): ResultCounts => ({
  sent: 10,
  delivered: 0,
  pending: 0,
  failed: 0,
  unknown: 0,
  replies: 0,
  repliers: 0,
  cost: 0,
  ...c,
});
const group = (g: Partial<ResultGroup> = {}): ResultGroup => ({
  groupId: 1,
  campaignName: 'Soldes',
  requestedAt: '2025-03-04T10:00:00Z',
  scheduledFor: null,
  batches: 1,
  statusesAt: null,
  counts: counts(),
  ...g,
});

beforeEach(() => setPageLanguage('fr'));

describe('a group as the table shows it', () => {
  it('names its batches and its planning after the campaign name', () => {
    expect(groupSubtitle(group())).toBe('Soldes');
    expect(groupSubtitle(group({ batches: 3, scheduledFor: '2025-03-05T09:00:00Z' }))).toBe('Soldes · 3 lots · planifié');
    setPageLanguage('en');
    expect(groupSubtitle(group({ batches: 1, scheduledFor: '2025-03-05T09:00:00Z' }))).toBe('Soldes · scheduled');
  });

  it('counts its replies with the number of people in the right form', () => {
    expect(repliesText(counts({ replies: 0, repliers: 0 }))).toBe('0');
    expect(repliesText(counts({ replies: 5, repliers: 1 }))).toBe('5 (1\u00a0pers.)');
    expect(repliesText(counts({ replies: 5, repliers: 2 }))).toBe('5 (2\u00a0pers.)');
    setPageLanguage('en');
    expect(repliesText(counts({ replies: 5, repliers: 1 }))).toBe('5 (1\u00a0person)');
    expect(repliesText(counts({ replies: 5, repliers: 2 }))).toBe('5 (2\u00a0people)');
  });

  it('gives the status chips their counts, the chip without status never below zero', () => {
    const c = counts({ sent: 10, delivered: 6, pending: 1, failed: 1, unknown: 0 });
    expect([null, 'delivered', 'failed', 'none'].map((f) => segmentCount(c, f as never))).toEqual([10, 6, 1, 2]);
    expect(segmentCount(counts({ sent: 2, delivered: 3 }), 'none')).toBe(0);
  });

  it('takes the latest refresh of all groups', () => {
    expect(latestStatusesAt(null)).toBeNull();
    expect(
      latestStatusesAt([group({ statusesAt: '2025-03-04T10:05:00Z' }), group({ statusesAt: null }), group({ statusesAt: '2025-03-04T11:00:00Z' })]),
    ).toBe('2025-03-04T11:00:00Z');
  });
});

it('pages 250 rows as 1 – 100, 101 – 200 and 201 – 250', () => {
  expect([0, 100, 200].map((offset) => pagerText(offset, 250))).toEqual(['1 – 100 sur 250', '101 – 200 sur 250', '201 – 250 sur 250']);
});

it('copies the replies as tab-separated lines, each reply on one line', () => {
  const text = repliesClipboard([
    { rowId: 1, fromNumber: '33612345678', message: 'Je passerai\r\ndemain\t10 h', receivedAt: 'bientôt', firstValue: 'Ana\tB', display: '+33 6 12 34 56 78' },
    { rowId: null, fromNumber: '+32470123456', message: 'Merci', receivedAt: '', firstValue: '', display: '+32 470 12 34 56' },
  ]);
  expect(text.split('\n')).toEqual([
    'Numéro\tDestinataire\tMessage\tReçu le',
    '+33 6 12 34 56 78\tAna B\tJe passerai demain 10 h\tbientôt',
    '+32 470 12 34 56\t\tMerci\t–',
  ]);
});
