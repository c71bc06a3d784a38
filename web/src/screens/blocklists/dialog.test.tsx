// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ListStatus } from '../../foundation/bridge/records';
import { DialogHost } from '../../foundation/dialogs';
import { setPageLanguage } from '../../foundation/i18n';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { BlocklistsDialog } from './BlocklistsDialog';
import type { ListEntry } from './model';

const plain = (text: string | null) => (text ?? '').replace(/[\u202f\u00a0]/g, ' ');

// A list of n numbers 33612000000…; the search keeps those containing its digits, like the back end.
const list = (n: number): ListEntry[] =>
  Array.from({ length: n }, (_, i) => {
    const msisdn = String(33612000000 + i);
    return { msisdn, display: `+${msisdn}`, country: 'FR', addedAt: '2025-01-15 10:00:00', source: i % 2 ? 'sms' : null };
  });
const matching = (entries: ListEntry[], search: unknown) => entries.filter((e) => e.msisdn.includes(String(search ?? '')));

let host: TestHost;
let toasts: { text: string; long?: boolean }[];
let statuses: ListStatus[][];
let marked: number;
let closed: number;
let entries: ListEntry[];
let status: ListStatus[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  setPageLanguage('fr');
  toasts = [];
  statuses = [];
  marked = 0;
  closed = 0;
  entries = list(500);
  status = [
    { kind: 'blacklist', count: 500, syncedAt: null, error: null },
    { kind: 'bouncelist', count: 3, syncedAt: null, error: 'Service injoignable' },
  ];
  host = installTestHost(
    {},
    {
      lists_page: (a) => {
        const found = matching(entries, a.search);
        const offset = Number(a.offset);
        return { total: found.length, entries: found.slice(offset, offset + Number(a.limit)) };
      },
      lists_numbers: (a) => matching(entries, a.search).map((e) => e.msisdn),
      lists_progress: () => null,
      lists_remove: (a) => ({ status, count: (a.entries as string[]).length, backup: a.confirm ? '/home/u/copie.csv' : null }),
      lists_add: () => ({ status, count: 2, rejected: [] }),
      lists_sync: () => ({ done: false, status }),
    },
  );
});

afterEach(() => {
  cleanup();
  removeTestHost();
  vi.useRealTimers();
});

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function open(kind: 'blacklist' | 'bouncelist' = 'blacklist') {
  render(
    <>
      <BlocklistsDialog
        kind={kind}
        listsKey="t1@api"
        status={status}
        onStatus={(s) => statuses.push(s)}
        onMarkAgain={() => marked++}
        onToast={(text, long) => toasts.push({ text, long })}
        onClose={() => closed++}
      />
      <DialogHost />
    </>,
  );
  await settle(200);
}

const dialog = () => screen.getByRole('dialog', { name: 'Listes du compte' });
const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(dialog(), { key: k, ...extra });
const pages = () => host.ops().filter((o) => o.cmd === 'lists_page');

describe('the blocklists screen', () => {
  it('loads the first page once the typing pauses, for the account, the kind and the search', async () => {
    await open();
    expect(pages().map((o) => o.args)).toEqual([{ account: 't1@api', kind: 'blacklist', search: '', offset: 0, limit: 200 }]);
    expect(screen.getByRole('tab', { name: 'Désabonnés (STOP) (500)' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText('+33612000000')).toBeTruthy();
    expect(screen.getAllByText('Ajout ancien').length).toBeGreaterThan(0);
    expect(plain(document.querySelector('.bl-count')!.textContent)).toBe('500 numéros · jamais synchronisée');
    const field = screen.getByLabelText('Rechercher un numéro (Ctrl+F)');
    fireEvent.change(field, { target: { value: '120000' } });
    await settle(100);
    fireEvent.change(field, { target: { value: '1200001' } });
    await settle(200);
    expect(pages().map((o) => o.args.search)).toEqual(['', '1200001']);
    expect(plain(document.querySelector('.bl-count')!.textContent)).toBe('10 numéros trouvés · jamais synchronisée');
    fireEvent.change(field, { target: { value: '999' } });
    await settle(200);
    expect(screen.getByText('Aucun numéro ne contient « 999 ».')).toBeTruthy();
  });

  it('selects with Ctrl+A only the numbers matching the search, and drops an answer a new search overtook', async () => {
    await open();
    const field = screen.getByLabelText('Rechercher un numéro (Ctrl+F)');
    fireEvent.change(field, { target: { value: '1200001' } });
    await settle(200);
    key('a', { ctrlKey: true });
    await settle();
    expect(host.ops().find((o) => o.cmd === 'lists_numbers')?.args).toEqual({ account: 't1@api', kind: 'blacklist', search: '1200001' });
    expect(screen.getByRole('button', { name: /Retirer \(10\)/ })).toBeTruthy();

    let answer!: (numbers: string[]) => void;
    host.op('lists_numbers', () => new Promise<string[]>((r) => (answer = r)));
    key('Escape');
    key('a', { ctrlKey: true });
    await settle();
    fireEvent.change(field, { target: { value: '1200002' } });
    await act(async () => answer(['33612000120']));
    expect(screen.getByRole('button', { name: 'Retirer' })).toBeTruthy();
  });

  it('asks the typed count for 11 entries, sends it, and offers the safety copy', async () => {
    await open();
    fireEvent.click(screen.getByText('+33612000000'));
    fireEvent.click(screen.getByText('+33612000010'), { shiftKey: true });
    fireEvent.click(screen.getByRole('button', { name: /Retirer \(11\)/ }));
    await settle();
    expect(screen.getByText("Pour confirmer, tapez le nombre d'entrées : 11")).toBeTruthy();
    const go = screen.getByRole('button', { name: 'Retirer définitivement' });
    expect((go as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Pour confirmer, tapez le nombre d'entrées : 11"), { target: { value: '11' } });
    fireEvent.click(go);
    await settle();
    const removal = host.ops().find((o) => o.cmd === 'lists_remove')!;
    expect(removal.args.confirm).toBe(11);
    expect((removal.args.entries as string[]).length).toBe(11);
    expect(statuses).toHaveLength(1);
    expect(marked).toBe(1);
    expect(toasts).toEqual([]);
    expect(screen.getByText(/11 numéros retirés des désabonnés\.\s+Copie des entrées retirées : \/home\/u\/copie\.csv/)).toBeTruthy();
    host.on('opener:reveal', () => null);
    fireEvent.click(screen.getByRole('button', { name: 'Afficher la copie' }));
    await settle();
    expect(host.calls.find((c) => c.name === 'opener:reveal')?.args).toEqual({ path: '/home/u/copie.csv' });
  });

  it('asks a plain question for 10 entries, and the typed count for the whole of a short list', async () => {
    await open();
    fireEvent.click(screen.getByText('+33612000000'));
    fireEvent.click(screen.getByText('+33612000009'), { shiftKey: true });
    key('Delete');
    await settle();
    expect(screen.getByText('Retirer 10 numéros des désabonnés ?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Retirer' }));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'lists_remove')?.args).not.toHaveProperty('confirm');
    expect(toasts).toEqual([{ text: '10 numéros retirés des désabonnés.', long: undefined }]);

    cleanup();
    entries = list(3);
    await open('bouncelist');
    key('a', { ctrlKey: true });
    await settle();
    key('Backspace');
    await settle();
    expect(screen.getByText("Pour confirmer, tapez le nombre d'entrées : 3")).toBeTruthy();
    expect(screen.getByText(/Ne retirez un numéro des NPAI/)).toBeTruthy();
    expect(plain(document.querySelector('.bl-count')!.textContent)).toMatch(/dernière synchronisation en erreur : Service injoignable$/);
    // The questions are the page's, not this dialog's: one left open would answer the next test's Escape.
    fireEvent.click(screen.getByRole('button', { name: 'Annuler' }));
  });

  it('clears the selection on the first Escape, closes on the second, and holds during a job', async () => {
    await open();
    fireEvent.click(screen.getByText('+33612000003'));
    screen.getByRole('button', { name: 'Retirer (1)' });
    key('Escape');
    expect(screen.getByRole('button', { name: 'Retirer' })).toBeTruthy();
    expect(closed).toBe(0);
    key('Escape');
    expect(closed).toBe(1);

    let finish!: (v: unknown) => void;
    host.op('lists_sync', () => new Promise((r) => (finish = r)));
    fireEvent.click(screen.getByRole('button', { name: /Synchroniser/ }));
    await settle();
    key('Escape');
    expect(closed).toBe(1);
    expect((screen.getAllByRole('button', { name: 'Fermer' })[1] as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('progressbar', { name: 'Synchronisation…' })).toBeTruthy();
    await settle(300);
    expect(host.ops().filter((o) => o.cmd === 'lists_progress').length).toBeGreaterThanOrEqual(2);
    await act(async () => finish({ done: false, status }));
    await settle();
    expect(toasts.map((t) => t.text)).toEqual(['Une synchronisation était déjà en cours : la liste sera à jour dans un instant.']);
    expect(host.ops().find((o) => o.cmd === 'lists_sync')?.args).toEqual({ account: 't1@api', force: true });
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  it('adds typed numbers with F2, and keeps the text when the addition fails', async () => {
    await open();
    key('F2');
    const area = screen.getByRole('textbox', { name: 'Ajouter aux désabonnés' });
    fireEvent.change(area, { target: { value: '06 12 34 56 78\n12/05/2024 10:00' } });
    expect(screen.getByText('1 numéro reconnu.')).toBeTruthy();
    host.op('lists_add', () => Promise.reject('Service injoignable'));
    fireEvent.click(screen.getByRole('button', { name: 'Ajouter' }));
    await settle();
    expect(toasts).toEqual([{ text: 'Service injoignable', long: true }]);
    expect((screen.getByRole('textbox', { name: 'Ajouter aux désabonnés' }) as HTMLTextAreaElement).value).toContain('06 12 34 56 78');

    host.op('lists_add', () => ({ status, count: 1, rejected: ['12/05/2024 10:00'] }));
    fireEvent.click(screen.getByRole('button', { name: 'Ajouter' }));
    await settle();
    expect(host.ops().filter((o) => o.cmd === 'lists_add').at(-1)?.args).toEqual({
      account: 't1@api',
      kind: 'blacklist',
      text: '06 12 34 56 78\n12/05/2024 10:00',
    });
    expect(toasts.at(-1)).toEqual({ text: '1 numéro ajouté aux désabonnés. 1 numéro illisible, ignoré : 12/05/2024 10:00.', long: true });
    expect(screen.queryByRole('dialog', { name: 'Ajouter des numéros' })).toBeNull();
    expect(marked).toBe(1);
    await settle(200);
    expect(pages().length).toBe(2);
  });
});
