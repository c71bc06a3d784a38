// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished as onTestExit, vi } from 'vitest';
import type { DocInfo, RecipientRow } from '../../foundation/bridge/records';
import { DialogHost } from '../../foundation/dialogs';
import { setPageLanguage } from '../../foundation/i18n';
import { emptyFinder } from '../../foundation/labels';
import { docInfo } from '../../shell/docInfo.fixture';
import { backEnd, dialogs, type ShellApi } from '../../shell/registry';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { ConditionListEditor } from '../../widgets/ConditionListEditor';
import { PopupMenu } from '../../widgets/PopupMenu';
import { keyLabel, matches } from '../../widgets/commands';
import { recipientCommands, type RecipientActions } from './commands';
import { RecipientsPage } from './RecipientsPage';
import { SearchPane } from './SearchPane';
import { typeAhead } from './typeAhead';

const counts = { total: 3, ok: 3, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 };
const columns = [{ id: 1, label: 'Nom', mergeKey: 'nom', position: 1, width: null }];
const row = (id: number): RecipientRow => ({
  id,
  phone: `06000000${id}`,
  state: 'ok',
  highlight: null,
  msisdn: `3360000000${id}`,
  sentAt: null,
  sentMarkedAt: null,
  country: 'FR',
  display: `+33 6 00 00 00 0${id}`,
  problem: null,
  values: [`N${id}`],
});

let host: TestHost;
let toasts: string[];
let infos: DocInfo[];

function shellFor(info: DocInfo): ShellApi {
  return {
    info,
    version: 1,
    onToast: (text: string) => toasts.push(text),
    onInfo: (next: DocInfo) => infos.push(next),
    onImport: vi.fn(),
    onPreview: vi.fn(),
    onListAction: vi.fn(),
  } as unknown as ShellApi;
}

const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });

beforeEach(() => {
  setPageLanguage('fr');
  toasts = [];
  infos = [];
  host = installTestHost({}, { view_rows: () => [row(1), row(2), row(3)], countries_list: () => [] });
});
afterEach(() => {
  cleanup();
  typeAhead.stop();
  removeTestHost();
});

async function page(overrides: Partial<DocInfo> = {}) {
  const info = docInfo({ columns, counts, viewLen: 3, ...overrides });
  render(
    <>
      <RecipientsPage {...shellFor(info)} />
      <DialogHost />
    </>,
  );
  await settle();
}

const openMenu = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const item = (name: string | RegExp) => screen.getByRole('menuitem', { name });

describe('the recipients page', () => {
  it('cleans nothing without asking when the state has no row, and offers the filtered rows only when there are some', async () => {
    await page();
    openMenu('Vérifier / nettoyer');
    expect(screen.queryByRole('menuitem', { name: /filtrés à l'envoi/ })).toBeNull();
    fireEvent.click(item('Dédoublonner (0)'));
    expect(toasts).toEqual(['Rien à supprimer.']);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    cleanup();
    await page({ counts: { ...counts, filtered: 2 } });
    openMenu('Vérifier / nettoyer');
    item("Supprimer les numéros filtrés à l'envoi (2)");
  });

  it('selects a row added outside the view without opening an editor, and stops the buffer', async () => {
    host.op('row_add', () => ({ info: docInfo({ columns, counts, viewLen: 3 }), ids: [7], index: null }));
    await page();
    fireEvent.keyDown(screen.getByRole('grid'), { key: 'F2' });
    expect(typeAhead.active).toBe(true);
    await settle();
    expect(infos).toHaveLength(1);
    expect(screen.getByText('1 sélectionné')).toBeTruthy();
    expect(document.querySelector('.cell-editor')).toBeNull();
    expect(typeAhead.active).toBe(false);
  });

  it('refuses more than ten test numbers and says when they all are test numbers already', async () => {
    backEnd.testNumbers = true;
    onTestExit(() => {
      backEnd.testNumbers = false;
    });
    host.op('rows_numbers', () => ['33600000001', '33600000002', '33600000003']);
    host.op('send_state', () => ({ testNumbers: Array.from({ length: 8 }, (_, i) => `+33 7 00 00 00 0${i}`) }));
    await page();
    fireEvent.mouseDown(screen.getByText('060000001'));
    await settle();
    fireEvent.contextMenu(screen.getByText('060000001'));
    fireEvent.click(item('Marquer…'));
    fireEvent.click(item('Comme destinataire de test'));
    await settle();
    expect(toasts).toEqual(['Au plus 10 numéros de test : sélectionnez moins de lignes.']);

    host.op('send_state', () => ({ testNumbers: ['+33 6 00 00 00 01', '+33 6 00 00 00 02', '+33 6 00 00 00 03'] }));
    fireEvent.contextMenu(screen.getByText('060000001'));
    fireEvent.click(item('Marquer…'));
    fireEvent.click(item('Comme destinataire de test'));
    await settle();
    expect(toasts.at(-1)).toBe('Ces numéros sont déjà des numéros de test.');
    expect(host.ops().some((o) => o.cmd === 'test_numbers_set')).toBe(false);
  });

  it('does nothing for an undo with nothing to undo, and leaves Ctrl+Z in a text field to the field', async () => {
    host.op('undo', () => ({ label: null, info: docInfo() }));
    await page({ undo: 'la suppression' });
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    await settle();
    expect(infos).toEqual([]);
    expect(toasts).toEqual([]);
    const input = document.createElement('input');
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: 'z', ctrlKey: true });
    await settle();
    expect(host.ops().filter((o) => o.cmd === 'undo')).toHaveLength(1);
    input.remove();
  });
});

describe('a slow call', () => {
  it('shows the status bar busy text while an undo runs on, and ends it with the call', async () => {
    let finish!: () => void;
    host.op('undo', () => new Promise((resolve) => (finish = () => resolve({ label: 'Supprimer', info: docInfo() }))));
    const busy: (string | null)[] = [];
    const runBusy = async <T,>(text: string, step: () => Promise<T>) => {
      busy.push(text);
      try {
        return { value: await step() };
      } finally {
        busy.push(null);
      }
    };
    const info = docInfo({ columns, counts, viewLen: 3, undo: 'Supprimer' });
    render(<RecipientsPage {...shellFor(info)} runBusy={runBusy} />);
    await settle();
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    await vi.waitFor(() => expect(busy).toEqual(['Annulation…']), { timeout: 10000 });
    await act(async () => finish());
    await vi.waitFor(() => expect(busy).toEqual(['Annulation…', null]), { timeout: 10000 });
    expect(toasts).toEqual(['Annulé : Supprimer.']);
  });
});

describe('the commands table', () => {
  const table = (mac: boolean) =>
    Object.values(recipientCommands({ mac, selected: true, undo: 'Annuler', redo: 'Rétablir', canUndo: true, canRedo: true } as RecipientActions));

  it('gives each key to one command only, on a PC and on a Mac', () => {
    for (const mac of [false, true]) {
      const keys = table(mac).flatMap((c) => c.keys ?? []);
      expect(new Set(keys).size, keys.join(' ')).toBe(keys.length);
    }
  });

  it('shows in the menus the key the table binds, and that key runs the entry', async () => {
    host.op('row_add', () => ({ info: docInfo({ columns, counts, viewLen: 3 }), ids: [7], index: null }));
    await page({ undo: 'la suppression' });
    fireEvent.contextMenu(screen.getByText('060000001'));
    const shown = [...document.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent ?? '');
    for (const command of table(false).filter((c) => c.keys)) {
      const entry = shown.find((text) => text.startsWith(command.label));
      expect(entry, command.id).toBeDefined();
      expect(entry!.endsWith(keyLabel(command.keys![0], false)), entry).toBe(true);
    }
    fireEvent.keyDown(window, { key: 'Escape' });
    const add = table(false).find((c) => c.id === 'add')!;
    expect(matches({ key: 'F2', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, target: null }, add.keys![0])).toBe(true);
    fireEvent.keyDown(screen.getByRole('grid'), { key: 'F2' });
    await settle();
    expect(host.ops().filter((o) => o.cmd === 'row_add')).toHaveLength(1);
    // Outside the grid the grid's keys do nothing.
    fireEvent.keyDown(window, { key: 'F4' });
    fireEvent.keyDown(document.body, { key: 'Delete' });
    await settle();
    expect(host.ops().filter((o) => o.cmd === 'rows_duplicate' || o.cmd === 'rows_delete')).toHaveLength(0);
  });
});

describe('controls whose work is not built yet', () => {
  const notBuilt = 'Pas encore disponible dans cette version.';
  const state = (el: HTMLElement) => [el.hasAttribute('disabled') || el.getAttribute('aria-disabled') === 'true', el.title];

  it('are disabled with the one tooltip, and none of them calls the back end', async () => {
    await page({ counts: { ...counts, total: 2000 }, viewLen: 85, view: { ...docInfo().view, state: 'ok' } });
    expect(document.querySelector('.rc-count')!.textContent).toBe('85 lignes sur 2\u202f000');
    expect(state(screen.getByRole('button', { name: /Fonctions/ }))).toEqual([true, notBuilt]);
    fireEvent.mouseDown(screen.getByText('060000001'));
    await settle();
    fireEvent.contextMenu(screen.getByText('060000001'));
    expect(state(item(/^Aperçu du message/))).toEqual([true, notBuilt]);
    fireEvent.click(item('Marquer…'));
    expect(state(item('Comme destinataire de test'))).toEqual([true, notBuilt]);
    fireEvent.click(item('Comme destinataire de test'));
    fireEvent.keyDown(window, { key: 'p', ctrlKey: true });
    await settle();
    expect(host.ops().map((o) => o.cmd)).not.toContain('send_state');
    expect(toasts).toEqual([]);
  });

  it('the blocklist entries wait for the shell to offer the change, and the preview for its dialog', async () => {
    const info = docInfo({ columns, counts, viewLen: 3 });
    const shell = { ...shellFor(info), onListAction: undefined };
    render(<RecipientsPage {...shell} />);
    await settle();
    fireEvent.mouseDown(screen.getByText('060000001'));
    await settle();
    fireEvent.contextMenu(screen.getByText('060000001'));
    fireEvent.click(item('Désabonnés (STOP)…'));
    expect(state(item('Ajouter la sélection aux désabonnés…'))).toEqual([true, notBuilt]);
    cleanup();

    dialogs.preview = () => null;
    onTestExit(() => {
      delete dialogs.preview;
    });
    const offered = shellFor(info);
    render(<RecipientsPage {...offered} />);
    await settle();
    fireEvent.mouseDown(screen.getByText('060000001'));
    await settle();
    fireEvent.contextMenu(screen.getByText('060000001'));
    fireEvent.click(item('Désabonnés (STOP)…'));
    fireEvent.click(item('Ajouter la sélection aux désabonnés…'));
    expect(offered.onListAction).toHaveBeenCalledWith('blacklist', true, { kind: 'ids', ids: [1] });
    fireEvent.keyDown(window, { key: 'p', ctrlKey: true });
    expect(offered.onPreview).toHaveBeenCalledWith(0);
  });
});

describe('the search pane', () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  it('sends one finder 250 ms after the last key, and an empty one as the cleared search', async () => {
    const onChange = vi.fn();
    const props = {
      columns,
      results: 3,
      total: 3,
      highlightLabel: () => '',
      onChange,
      onSelectAll: vi.fn(),
      onClose: vi.fn(),
      focusCounter: 0,
      version: 1,
    };
    const view = render(<SearchPane {...props} finder={null} />);
    const text = screen.getByPlaceholderText('texte, numéro, nom…');
    for (const typed of ['D', 'Du', 'Dup']) {
      fireEvent.change(text, { target: { value: typed } });
      await act(() => vi.advanceTimersByTimeAsync(200));
    }
    expect(onChange).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0]).toMatchObject({ text: 'Dup' });
    // The view comes back with that finder: an echo, the field keeps its text.
    view.rerender(<SearchPane {...props} finder={{ ...emptyFinder, text: 'Dup' }} />);
    fireEvent.change(text, { target: { value: '' } });
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(onChange).toHaveBeenCalledTimes(2);
    view.rerender(<SearchPane {...props} finder={null} />);
    expect((text as HTMLInputElement).value).toBe('');
    expect((screen.getByRole('button', { name: 'Sélectionner' }) as HTMLButtonElement).disabled).toBe(true);
    // A finder set elsewhere replaces the pane's copy and is not sent back.
    view.rerender(<SearchPane {...props} finder={{ ...emptyFinder, text: 'Martin' }} />);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect((text as HTMLInputElement).value).toBe('Martin');
    expect(onChange).toHaveBeenCalledTimes(2);
  });
});

describe('the search pane lists', () => {
  const base = {
    columns,
    results: 0,
    total: 3,
    highlightLabel: () => '',
    onSelectAll: vi.fn(),
    onClose: vi.fn(),
    focusCounter: 0,
    version: 1,
  };

  it('offers the 12 most frequent of 15 countries, and a results group whose removal leaves no criterion', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const codes = ['FR', 'BE', 'CH', 'DE', 'ES', 'IT', 'GB', 'NL', 'PT', 'LU', 'RE', 'GP', 'MQ', 'YT', ''];
      host.op('countries_list', () => codes.map((c, i) => [c, 100 - i]));
      const onChange = vi.fn();
      render(<SearchPane {...base} onChange={onChange} finder={{ ...emptyFinder, results: { segment: 'delivered', sending: null } }} />);
      await settle();
      const chips = [...document.querySelectorAll('.sp-chips')[1].querySelectorAll('button.chip')].map((b) => b.textContent);
      expect(chips).toHaveLength(12);
      expect(chips.at(-1)).toContain('GP');
      const group = screen.getByTitle('Groupe choisi dans « Résultats »');
      expect(group.textContent).toContain('Remis');
      fireEvent.click(screen.getByRole('button', { name: 'Retirer ce groupe' }));
      await act(() => vi.advanceTimersByTimeAsync(250));
      expect(onChange).toHaveBeenCalledTimes(1);
      expect(screen.getByText('Aucun critère')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps a rule on a deleted column, shown as such', () => {
    render(<ConditionListEditor columns={columns} rules={[{ field: 'c99', op: 'equals', value: 'x' }]} any={false} onChange={vi.fn()} />);
    const field = screen.getByRole('combobox', { name: 'Champ' }) as HTMLSelectElement;
    expect(field.value).toBe('c99');
    expect(field.options[field.selectedIndex].text).toBe('(colonne supprimée)');
  });
});

describe('the pop-up menu', () => {
  it('stays inside the window and keeps open on a disabled item', () => {
    const onClose = vi.fn();
    const chosen = vi.fn();
    Object.defineProperty(HTMLElement.prototype, 'getBoundingClientRect', {
      configurable: true,
      value: () => ({ width: 240, height: 100, left: 0, top: 0, right: 240, bottom: 100, x: 0, y: 0 }),
    });
    try {
      render(
        <PopupMenu
          items={[
            { label: 'Ajouter un destinataire', onClick: chosen },
            { label: 'Supprimer la sélection', disabled: true, onClick: chosen },
          ]}
          x={window.innerWidth - 10}
          y={window.innerHeight - 10}
          onClose={onClose}
        />,
      );
      const menu = screen.getByRole('menu');
      expect(menu.style.left).toBe(`${window.innerWidth - 240 - 6}px`);
      expect(menu.style.top).toBe(`${window.innerHeight - 100 - 6}px`);
      fireEvent.click(item('Supprimer la sélection'));
      expect(chosen).not.toHaveBeenCalled();
      expect(onClose).not.toHaveBeenCalled();
      fireEvent.click(item('Ajouter un destinataire'));
      expect(chosen).toHaveBeenCalledTimes(1);
      expect(onClose).toHaveBeenCalledTimes(1);
    } finally {
      delete (HTMLElement.prototype as { getBoundingClientRect?: unknown }).getBoundingClientRect;
    }
  });
});
