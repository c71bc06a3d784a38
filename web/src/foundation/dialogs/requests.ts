// The modal questions the page asks, queued until the one DialogHost shows them.
import { tr } from '../i18n';

export interface ChoiceButton {
  id: string;
  label: string;
  primary?: boolean;
  danger?: boolean;
}

export interface ChoiceRequest {
  title: string;
  text: string;
  notice?: string;
  warning?: boolean;
  buttons: ChoiceButton[];
  focus?: string;
}

export interface TextRequest {
  title: string;
  label: string;
  initial?: string;
}

export interface CountRequest {
  title: string;
  text: string;
  notice?: string;
  note?: string;
  label: string;
  action: string;
  count: number;
}

export interface PendingChoice {
  seq: number;
  request: ChoiceRequest;
  resolve: (id: string) => void;
}

export interface PendingText {
  seq: number;
  request: TextRequest;
  resolve: (text: string | null) => void;
}

export interface PendingCount {
  seq: number;
  request: CountRequest;
  resolve: (confirmed: boolean) => void;
}

export interface DialogState {
  choices: readonly PendingChoice[];
  text: PendingText | null;
  count: PendingCount | null;
}

let state: DialogState = { choices: [], text: null, count: null };
let seq = 0;
let hosts = 0;
const listeners = new Set<() => void>();

function update(next: DialogState) {
  state = next;
  for (const listener of [...listeners]) listener();
}

export function dialogState(): DialogState {
  return state;
}

export function subscribeDialogs(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Counted so that a question asked while no host is mounted is answered at once instead of hanging.
export function attachHost(): () => void {
  hosts += 1;
  return () => {
    hosts -= 1;
  };
}

export function askChoice(request: ChoiceRequest): Promise<string> {
  if (hosts === 0) return Promise.resolve('cancel');
  return new Promise((resolve) => {
    update({ ...state, choices: [...state.choices, { seq: ++seq, request, resolve }] });
  });
}

export function answerChoice(pending: PendingChoice, id: string): void {
  if (!state.choices.includes(pending)) return;
  update({ ...state, choices: state.choices.filter((c) => c !== pending) });
  pending.resolve(id);
}

export async function confirmDanger(title: string, text: string, actionLabel: string, notice?: string): Promise<boolean> {
  const id = await askChoice({
    title,
    text,
    notice,
    warning: true,
    buttons: [
      { id: 'ok', label: actionLabel, danger: true },
      { id: 'cancel', label: tr('Annuler') },
    ],
  });
  return id === 'ok';
}

// One prompt at most: a newer one replaces an older one, which counts as cancelled.
export function askText(title: string, label: string, initial = ''): Promise<string | null> {
  if (hosts === 0) return Promise.resolve(null);
  const previous = state.text;
  const answer = new Promise<string | null>((resolve) => {
    update({ ...state, text: { seq: ++seq, request: { title, label, initial }, resolve } });
  });
  previous?.resolve(null);
  return answer;
}

export function answerText(pending: PendingText, text: string | null): void {
  if (state.text !== pending) return;
  update({ ...state, text: null });
  pending.resolve(text === null ? null : text.trim());
}

export function confirmWithCount(request: CountRequest): Promise<boolean> {
  if (hosts === 0) return Promise.resolve(false);
  const previous = state.count;
  const answer = new Promise<boolean>((resolve) => {
    update({ ...state, count: { seq: ++seq, request, resolve } });
  });
  previous?.resolve(false);
  return answer;
}

export function answerCount(pending: PendingCount, confirmed: boolean): void {
  if (state.count !== pending) return;
  update({ ...state, count: null });
  pending.resolve(confirmed);
}

// Thousands separators a user may type: spaces of every width, points, commas and apostrophes.
export function countMatches(typed: string, count: number): boolean {
  const digits = typed.replace(/[\s\u00a0\u202f.,'\u2019]/g, '');
  return /^\d+$/.test(digits) && Number(digits) === count;
}

// The button that takes the focus when a question is shown.
export function defaultButton(request: ChoiceRequest): number {
  const { buttons, focus } = request;
  if (buttons.length === 0) return -1;
  if (focus !== undefined) return Math.max(0, buttons.findIndex((b) => b.id === focus));
  if (buttons.some((b) => b.danger)) return buttons.length - 1;
  return Math.max(0, buttons.findIndex((b) => b.primary));
}
