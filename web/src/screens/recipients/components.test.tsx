// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../foundation/bridge/fakeHost';
import type { ColumnRec, Field, RecipientRow } from '../../foundation/bridge/records';
import { setPageLanguage } from '../../foundation/i18n';
import { docInfo } from '../../shell/docInfo.fixture';
import { backEndNumbers } from '../../foundation/bridge/numbers.fixture';
import { RecipientGrid, numberWidth, sentTitle, type RecipientGridProps } from './RecipientGrid';
import { ReplaceDialog } from './ReplaceDialog';
import { noSelection } from './selection';
import { typeAhead } from './typeAhead';

const columns: ColumnRec[] = [
  { id: 1, label: 'Nom', mergeKey: 'nom', position: 1, width: null },
  { id: 2, label: 'Ville', mergeKey: 'ville', position: 2, width: null },
];

const row = (id: number, phone: string, values: string[]): RecipientRow => ({
  id,
  phone,
  state: 'ok',
  highlight: null,
  msisdn: '',
  sentAt: null,
  sentMarkedAt: null,
  country: '',
  display: '',
  problem: null,
  values,
});

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;
let calls: { cmd: string; args: Record<string, unknown> }[];

beforeEach(() => {
  setPageLanguage('fr');
  calls = [];
  handlers = {};
  installFakeHost(async (_name, a) => {
    const { cmd, args } = a as { cmd: string; args: Record<string, unknown> };
    calls.push({ cmd, args });
    const h = handlers[cmd];
    if (!h) throw `no ${cmd}`;
    return h(args);
  });
});
afterEach(() => {
  cleanup();
  typeAhead.stop();
  removeFakeHost();
});

const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

function gridProps(overrides: Partial<RecipientGridProps> = {}): RecipientGridProps {
  return {
    columns,
    viewLen: 2,
    version: 1,
    sortBy: null,
    sortAsc: true,
    selection: noSelection,
    focus: null,
    onSelectionChange: vi.fn(),
    onSort: vi.fn(),
    onEdit: vi.fn(async () => {}),
    onWidth: vi.fn(),
    onContextMenu: vi.fn(),
    onRowFocus: vi.fn(),
    onSent: vi.fn(),
    onError: vi.fn(),
    ...overrides,
  };
}

const cellsOf = (n: number) => [...document.querySelectorAll(`.g-body .g-line[aria-rowindex="${n}"] .g-cell`)].map((c) => c.textContent);
const editor = () => document.querySelector<HTMLInputElement>('.cell-editor')!;

describe('the recipient grid', () => {
  it('keeps the previous version on screen until the new rows arrive', async () => {
    let answer = [row(1, '0611', ['Martin', 'Paris']), row(2, '0622', ['Durand', 'Lyon'])];
    let release: () => void = () => {};
    handlers.view_rows = () => {
      const rows = answer;
      return new Promise((r) => (release = () => r(rows)));
    };
    const view = render(<RecipientGrid {...gridProps()} />);
    expect(cellsOf(1)[0]).toBe('1');
    expect(cellsOf(1)).toHaveLength(1);
    await act(async () => release());
    expect(cellsOf(1)).toContain('Martin');
    answer = [row(1, '0611', ['Martinez', 'Paris']), row(2, '0622', ['Durand', 'Lyon'])];
    view.rerender(<RecipientGrid {...gridProps({ version: 2 })} />);
    expect(calls.filter((c) => c.cmd === 'view_rows')).toHaveLength(2);
    expect(cellsOf(1)).toContain('Martin');
    await act(async () => release());
    expect(cellsOf(1)).toContain('Martinez');
  });

  it('commits Tab-and-type edits strictly in order and shows them until the rows do', async () => {
    handlers.view_rows = () => [row(1, '0611', ['Martin', 'Paris']), row(2, '0622', ['Durand', 'Lyon'])];
    const order: string[] = [];
    let finishFirst: () => void = () => {};
    const onEdit = vi.fn((_id: number, _field: Field, value: string) => {
      order.push(`start ${value}`);
      if (order.length === 1) return new Promise<void>((r) => (finishFirst = () => (order.push('end first'), r())));
      return Promise.resolve();
    });
    render(<RecipientGrid {...gridProps({ onEdit })} />);
    await settle();
    fireEvent.doubleClick(screen.getByText('0611'));
    fireEvent.change(editor(), { target: { value: '0612345678' } });
    fireEvent.keyDown(editor(), { key: 'Tab' });
    expect(editor().getAttribute('aria-label')).toBe('Nom');
    fireEvent.change(editor(), { target: { value: 'Dupont' } });
    fireEvent.keyDown(editor(), { key: 'Enter' });
    await settle();
    expect(order).toEqual(['start 0612345678']);
    expect(cellsOf(1)).toContain('0612345678');
    expect(cellsOf(1)).toContain('Dupont');
    await act(async () => finishFirst());
    await settle();
    expect(order).toEqual(['start 0612345678', 'end first', 'start Dupont']);
    expect(onEdit.mock.calls.map((c) => c.slice(0, 2))).toEqual([
      [1, { kind: 'phone' }],
      [1, { kind: 'column', id: 1 }],
    ]);
  });

  it('sends nothing on Escape, and a refused edit shows the stored value again', async () => {
    handlers.view_rows = () => [row(1, '0611', ['Martin', 'Paris']), row(2, '0622', ['Durand', 'Lyon'])];
    const onError = vi.fn();
    const onEdit = vi.fn(async () => {
      throw "Ce destinataire n'existe plus.";
    });
    const onSelectionChange = vi.fn();
    render(<RecipientGrid {...gridProps({ onEdit, onError, onSelectionChange })} />);
    await settle();
    fireEvent.doubleClick(screen.getByText('Martin'));
    fireEvent.change(editor(), { target: { value: 'Dubois' } });
    fireEvent.keyDown(editor(), { key: 'Escape' });
    expect(onEdit).not.toHaveBeenCalled();
    expect(cellsOf(1)).toContain('Martin');

    fireEvent.doubleClick(screen.getByText('Martin'));
    fireEvent.change(editor(), { target: { value: 'Dubois' } });
    fireEvent.keyDown(editor(), { key: 'Enter' });
    expect(cellsOf(1)).toContain('Dubois');
    await settle();
    expect(onEdit).toHaveBeenCalledTimes(1);
    expect(onError).toHaveBeenCalledWith("Ce destinataire n'existe plus.");
    expect(cellsOf(1)).toContain('Martin');
    // Enter moved the cursor down and selected that row.
    expect(onSelectionChange).toHaveBeenLastCalledWith({ all: false, ids: [2] });
  });

  it('gives a new row the keys typed before its editor showed', async () => {
    handlers.view_rows = () => [row(1, '0611', ['Martin', 'Paris'])];
    const onEdit = vi.fn(async () => {});
    const view = render(<RecipientGrid {...gridProps({ viewLen: 1, onEdit })} />);
    await settle();
    typeAhead.start();
    for (const key of '0612') fireEvent.keyDown(document.body, { key });
    fireEvent.keyDown(document.body, { key: 'Tab' });
    for (const key of 'Dupont') fireEvent.keyDown(document.body, { key });
    view.rerender(<RecipientGrid {...gridProps({ viewLen: 2, version: 2, onEdit, focus: { index: 1, id: 9, edit: true, nonce: 1 } })} />);
    await settle();
    expect(onEdit).toHaveBeenCalledWith(9, { kind: 'phone' }, '0612');
    expect(editor().getAttribute('aria-label')).toBe('Nom');
    expect(editor().value).toBe('Dupont');
    expect(typeAhead.active).toBe(false);
  });
});

describe('grid details', () => {
  it('titles the country cell with the number as every screen shows it', async () => {
    handlers.view_rows = () => backEndNumbers.map((n, i) => ({ ...row(i + 1, n.display, ['', '']), msisdn: n.msisdn, country: n.country, display: n.display }));
    render(<RecipientGrid {...gridProps({ viewLen: backEndNumbers.length })} />);
    await settle();
    const titles = [...document.querySelectorAll('.g-body .g-line')].map((line) => line.querySelectorAll('.g-icon')[3].getAttribute('title'));
    expect(titles).toEqual(['Pays : FR (+33 6 12 34 56 78)', 'Pays : BE (+32 470 12 34 56)', 'Pays : CH (+41 79 123 45 67)']);
  });


  it('opens the editor by Enter or a double-click on the value selected, so that typing replaces it', async () => {
    handlers.view_rows = () => [row(1, '0611', ['Martin', 'Paris']), row(2, '0622', ['Durand', 'Lyon'])];
    render(<RecipientGrid {...gridProps()} />);
    await settle();
    const selected = async () => {
      await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
      const el = editor();
      return [el.value, el.selectionStart, el.selectionEnd];
    };
    fireEvent.doubleClick(screen.getByText('Paris'));
    expect(await selected()).toEqual(['Paris', 0, 5]);
    fireEvent.keyDown(editor(), { key: 'Escape' });

    fireEvent.mouseDown(screen.getByText('0622'));
    await settle();
    fireEvent.keyDown(document.querySelector('.grid-scroll')!, { key: 'Enter' });
    expect(await selected()).toEqual(['0622', 0, 4]);
  });

  it.each([
    [0, 54],
    [9_999, 54],
    [99_999, 57],
    [100_000, 66],
    [1_000_000, 75],
  ])('gives a view of %i rows a number column of %i px', (viewLen, width) => {
    expect(numberWidth(viewLen)).toBe(width);
  });

  it.each([
    ['the context-menu key', { key: 'ContextMenu' }],
    ['Shift+F10', { key: 'F10', shiftKey: true }],
  ])('opens the menu of the focused row with %s', async (_name, keys) => {
    handlers.view_rows = () => [row(1, '0611', ['Martin', 'Paris']), row(2, '0622', ['Durand', 'Lyon'])];
    const onContextMenu = vi.fn();
    render(<RecipientGrid {...gridProps({ onContextMenu })} />);
    await settle();
    const grid = document.querySelector('.grid-scroll')!;
    fireEvent.keyDown(grid, keys);
    expect(onContextMenu).toHaveBeenLastCalledWith(expect.any(Number), expect.any(Number), null);
    fireEvent.mouseDown(screen.getByText('0622'));
    await settle();
    fireEvent.keyDown(grid, keys);
    expect(onContextMenu).toHaveBeenLastCalledWith(expect.any(Number), expect.any(Number), 1);
  });

  it('stops a column drag at 40 px and reports the rounded width once', async () => {
    handlers.view_rows = () => [];
    const onWidth = vi.fn();
    const onSort = vi.fn();
    render(<RecipientGrid {...gridProps({ viewLen: 0, onWidth, onSort })} />);
    const handle = document.querySelectorAll('.gh-resize')[0];
    fireEvent.mouseDown(handle, { clientX: 500 });
    fireEvent.mouseMove(window, { clientX: 300 });
    fireEvent.mouseUp(window);
    expect(onWidth).toHaveBeenCalledWith(1, 40);
    expect(onSort).not.toHaveBeenCalled();
    expect((document.querySelector('.g-header') as HTMLElement).style.gridTemplateColumns).toContain('40px 150px');
  });

  it.each([
    ['nothing sent', { sentAt: null, sentMarkedAt: null }, /^Pas encore envoyé\nDouble-cliquez pour marquer comme envoyé$/, false],
    ['a scheduled sending', { sentAt: '2999-01-01T10:00:00', sentMarkedAt: null }, /^Envoi planifié pour le .+\nDouble-cliquez pour marquer comme non envoyé$/, true],
    ['a manual mark', { sentAt: '2026-03-01T10:00:00', sentMarkedAt: '2026-03-01T10:00:00' }, /^Marqué comme envoyé le .+/, false],
    ['a sending', { sentAt: '2026-03-01T10:00:00', sentMarkedAt: null }, /^Envoyé le .+/, false],
    ['an unreadable date', { sentAt: 'hier', sentMarkedAt: null }, /^Envoyé \(ancienne version\)/, false],
  ])('titles the sent cell for %s', (_name, dates, title, future) => {
    const out = sentTitle(dates);
    expect(out.title).toMatch(title);
    expect(out.future).toBe(future);
  });
});

describe('the replace dialog', () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  it('keeps "Remplacer tout" off until the count for the text typed now has arrived', async () => {
    const pending: { find: string; resolve: (v: unknown) => void }[] = [];
    handlers.rows_replace = (args) =>
      new Promise((resolve) => pending.push({ find: (args.spec as { find: string }).find, resolve }));
    const scope = { selection: null, view: null, total: 3 };
    render(<ReplaceDialog info={docInfo({ columns })} version={1} scope={scope} onInfo={vi.fn()} onToast={vi.fn()} onClose={vi.fn()} />);
    const find = screen.getByRole('textbox', { name: 'Rechercher' });
    const apply = screen.getByRole('button', { name: 'Remplacer tout' });
    fireEvent.change(find, { target: { value: 'rue' } });
    await act(() => vi.advanceTimersByTimeAsync(250));
    fireEvent.change(find, { target: { value: 'zzz' } });
    await act(async () => pending[0].resolve({ report: { cells: 4, rows: 2 } }));
    expect(screen.queryByText(/4 cellules/)).toBeNull();
    expect((apply as HTMLButtonElement).disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(pending.map((p) => p.find)).toEqual(['rue', 'zzz']);
    await act(async () => pending[1].resolve({ report: { cells: 1, rows: 1 } }));
    screen.getByText('1 cellule trouvée dans 1 ligne');
    expect((apply as HTMLButtonElement).disabled).toBe(false);
  });
});
