// The message editor's rules on a message and its SMS analysis, apart from React so that they can be tested alone.
import { shortLinkHost, stopLinkHost, stopShortNumber } from '../../foundation/constants';
import type { Message, SmsAnalysis } from '../../foundation/bridge/records';


export const maxParts = 8;
export const defaultCapacity = 160;

export const franceStopMention = `\nSTOP au ${stopShortNumber}`;
export const otherStopMention = `STOP: ${stopLinkHost}`;

export function normalizeMessage(m: Message): Message {
  const sender = m.sender?.trim() || null;
  return {
    ...m,
    text: m.text.replace(/\r\n?/g, '\n'),
    sender,
    allowReply: sender === null ? m.allowReply : false,
  };
}

export function sameMessage(a: Message, b: Message): boolean {
  return (
    a.sender === b.sender &&
    a.text === b.text &&
    a.encoding === b.encoding &&
    a.strategy === b.strategy &&
    a.allowReply === b.allowReply &&
    a.vocalization === b.vocalization
  );
}

// A merge field is "{{", no brace, "}}"; the capture keeps the fields as pieces of their own.
const mergeField = /(\{\{[^{}]*\}\})/;
const isMergeField = (piece: string) => /^\{\{[^{}]*\}\}$/.test(piece);

// The text cut around its merge fields, in order, fields included.
export function splitMergeFields(text: string): { piece: string; field: boolean }[] {
  return text
    .split(mergeField)
    .filter((piece) => piece !== '')
    .map((piece) => ({ piece, field: isMergeField(piece) }));
}

export function hasMergeField(text: string): boolean {
  return mergeField.test(text);
}

export function stripMergeFields(text: string): string {
  return splitMergeFields(text)
    .filter((p) => !p.field)
    .map((p) => p.piece)
    .join('');
}

export function applySubstitutions(text: string, pairs: [string, string][]): string {
  const table = new Map(pairs);
  return splitMergeFields(text)
    .map(({ piece, field }) => (field ? piece : Array.from(piece, (c) => table.get(c) ?? c).join('')))
    .join('');
}

const linkStart = /^(https?:\/\/|www\d?\.)/i;

function onShortHost(link: string): boolean {
  return link.replace(/^https?:\/\//i, '').toLowerCase().startsWith(`${shortLinkHost}/`);
}

export function hasShortenableLink(text: string): boolean {
  return text
    .split(/\s+/)
    .flatMap((word) => {
      const at = word.search(/https?:\/\//i);
      if (at >= 0) return [word.slice(at)];
      return linkStart.test(word) ? [word] : [];
    })
    .some((link) => !onShortHost(link));
}

// The sending appends the mention to commercial messages sent under a custom sender.
export function stopApplies(m: Message, customSender: boolean): boolean {
  return m.strategy === 'commercial' && customSender && (m.sender ?? '').trim() !== '';
}

// What the counter counts: the text without its merge fields, and the France mention when it applies.
export function countedText(text: string, stop: boolean): string {
  return stripMergeFields(text) + (stop ? franceStopMention : '');
}

export interface Figures {
  chars: number;
  parts: number;
  capacity: number;
  tooLong: boolean;
  costly: string[];
}

export function figuresOf(analysis: SmsAnalysis | null): Figures {
  if (!analysis) return { chars: 0, parts: 0, capacity: defaultCapacity, tooLong: false, costly: [] };
  const { parts } = analysis;
  return {
    chars: analysis.chars,
    parts,
    capacity: parts <= 1 ? analysis.perSms : parts * analysis.perPart,
    tooLong: parts > maxParts,
    costly: [...analysis.substitutions.map(([c]) => c), ...analysis.nonGsm],
  };
}

export type Advice =
  | { kind: 'tooLong'; parts: number }
  | { kind: 'gsmLoses'; chars: string[] }
  | { kind: 'unicodeCosts'; chars: string[]; parts: number; gsm: number; replace: boolean };

// The first advice that applies, or none.
export function adviceFor(analysis: SmsAnalysis | null, encoding: Message['encoding']): Advice | null {
  if (!analysis) return null;
  const f = figuresOf(analysis);
  if (f.tooLong) return { kind: 'tooLong', parts: f.parts };
  if (encoding === 'gsm' && analysis.recommendAuto) return { kind: 'gsmLoses', chars: f.costly };
  const gsm = analysis.gsmParts ?? analysis.parts;
  if (encoding === 'auto' && analysis.encoding === 'unicode' && f.costly.length > 0 && gsm < analysis.parts) {
    return { kind: 'unicodeCosts', chars: f.costly, parts: analysis.parts, gsm, replace: analysis.substitutions.length > 0 };
  }
  return null;
}

export interface AccountSenders {
  ok: string[];
  pending: string[];
  blocked: string[];
}

export type SenderWarning = 'pending' | 'blocked' | 'unknown' | null;

export function senderWarning(sender: string | null, customSender: boolean, senders: AccountSenders, readFailed: boolean): SenderWarning {
  const name = (sender ?? '').trim().toLowerCase();
  if (!customSender || name === '') return null;
  const has = (list: string[]) => list.some((s) => s.trim().toLowerCase() === name);
  if (has(senders.ok)) return null;
  if (has(senders.pending)) return 'pending';
  if (has(senders.blocked)) return 'blocked';
  return readFailed ? null : 'unknown';
}

export const maxRecentEmojis = 16;

export function recentEmojisFrom(stored: unknown[]): string[] {
  return stored.filter((e): e is string => typeof e === 'string').slice(0, maxRecentEmojis);
}

export function withRecentEmoji(recent: string[], emoji: string): string[] {
  return [emoji, ...recent.filter((e) => e !== emoji)].slice(0, maxRecentEmojis);
}

// A text put in place of the selection; the caret goes right after it.
export function insertAt(text: string, start: number | null, end: number | null, insert: string): { text: string; caret: number } {
  const from = start ?? text.length;
  const to = end ?? from;
  return { text: text.slice(0, from) + insert + text.slice(to), caret: from + insert.length };
}
