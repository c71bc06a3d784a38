// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageLanguage } from '../foundation/i18n';
import { recipientCommands, type RecipientActions } from '../screens/recipients/commands';
import { keyLabel, matches, type Command } from '../widgets/commands';
import { useCommandKeys } from '../widgets/useCommandKeys';
import { shellCommands, type ShellActions } from '../shell/commands';
import { creditState } from '../shell/credit';
import { Ribbon } from '../shell/Ribbon';

function shellActions(over: Partial<ShellActions> = {}): ShellActions {
  return {
    homeShown: false,
    backstageOpen: true,
    newCampaign: vi.fn(),
    open: vi.fn(),
    save: vi.fn(),
    faq: vi.fn(),
    closeBackstage: vi.fn(),
    ...over,
  };
}

const recipientActions = (mac: boolean): RecipientActions => ({
  mac,
  selected: true,
  undo: 'Annuler',
  redo: 'Rétablir',
  canUndo: true,
  canRedo: true,
  addRow: vi.fn(),
  deleteSelection: vi.fn(),
  duplicateSelection: vi.fn(),
  selectAll: vi.fn(),
  undoRedo: vi.fn(),
  importFile: vi.fn(),
  openSearch: vi.fn(),
  preview: vi.fn(),
});

// The stroke a key written in a table stands for, as the browser would report it.
function strokeOf(spec: string) {
  const parts = spec.split('+');
  const key = parts.pop() ?? '';
  return { key, ctrlKey: parts.includes('Mod'), metaKey: false, shiftKey: parts.includes('Shift'), altKey: parts.includes('Alt'), target: null };
}

// Every table the page's one key handler may hold at once: the shell's beside each screen's.
const screenTables: [string, (mac: boolean) => Command[]][] = [['recipients', (mac) => Object.values(recipientCommands(recipientActions(mac)))]];

beforeEach(() => setPageLanguage('fr'));
afterEach(cleanup);

describe('the shell commands table', () => {
  it.each([false, true])('binds no key twice across the shell and a screen (Mac %s)', (mac) => {
    for (const [screenName, table] of screenTables) {
      const commands = [...Object.values(shellCommands(shellActions())), ...table(mac)];
      const clashes = commands.flatMap((a) =>
        (a.keys ?? []).flatMap((spec) =>
          commands.filter((b) => b !== a && b.keys?.some((other) => matches(strokeOf(spec), other))).map((b) => `${screenName}: ${spec} ${a.id}/${b.id}`),
        ),
      );
      expect(clashes).toEqual([]);
    }
  });

  it.each([
    [false, 'Enregistrer (Ctrl+S)', 'Aide en ligne (F1)'],
    [true, 'Enregistrer (⌘S)', 'Aide en ligne (F1)'],
  ])('puts the key written in the table in the ribbon tooltips (Mac %s)', (mac, save, help) => {
    const commands = shellCommands(shellActions());
    const props = {
      onTab: vi.fn(),
      onFile: vi.fn(),
      homeShown: false,
      userLabel: 'claire@example.fr',
      credit: creditState(null),
      userError: null,
      rollbackOffered: false,
      notifications: null,
      commands,
      mac,
      actions: { accountPage: vi.fn(), switchAccount: vi.fn(), signOut: vi.fn() },
    };
    const view = render(<Ribbon {...props} tab="home" />);
    expect(screen.getByRole('button', { name: 'Enregistrer' }).title).toBe(save);
    expect(screen.getByRole('button', { name: 'Ouvrir' }).title).toBe(`Ouvrir (${keyLabel('Mod+O', mac)})`);

    // A key changed in the table is the key the tooltip names.
    commands.save.keys = ['Mod+Shift+E'];
    view.rerender(<Ribbon {...props} tab="home" />);
    expect(screen.getByRole('button', { name: 'Enregistrer' }).title).toBe(`Enregistrer (${keyLabel('Mod+Shift+E', mac)})`);

    view.rerender(<Ribbon {...props} tab="help" />);
    expect(screen.getByRole('button', { name: 'Aide en ligne' }).title).toBe(help);
  });
});

function Keys({ actions }: { actions: ShellActions }) {
  useCommandKeys(Object.values(shellCommands(actions)));
  return <input aria-label="cellule" />;
}

describe('the shell keys through the page key handler', () => {
  it.each([
    { name: 'Ctrl+S saves, from a text field too', key: 's', mods: { ctrlKey: true }, inField: true, call: ['save', false], held: true },
    { name: '⌘⇧S saves as new', key: 'S', mods: { metaKey: true, shiftKey: true }, call: ['save', true], held: true },
    { name: 'Ctrl+N starts a new campaign', key: 'n', mods: { ctrlKey: true }, call: ['newCampaign'], held: true },
    { name: 'Ctrl+O opens', key: 'o', mods: { ctrlKey: true }, call: ['open'], held: true },
    { name: 'F1 opens the help', key: 'F1', mods: {}, call: ['faq'], held: true },
    { name: 'Ctrl+Shift+N is not Ctrl+N', key: 'N', mods: { ctrlKey: true, shiftKey: true }, call: null, held: false },
    { name: 'Ctrl+S on the home screen saves nothing but is kept from the browser', key: 's', mods: { ctrlKey: true }, home: true, call: null, held: true },
    { name: 'Escape closes the backstage and keeps its own action', key: 'Escape', mods: {}, call: ['closeBackstage'], held: false },
    { name: 'an open dialog keeps every key', key: 's', mods: { ctrlKey: true }, modal: true, call: null, held: false },
  ])('$name', ({ key, mods, inField, home, modal, call, held }) => {
    const actions = shellActions({ homeShown: home ?? false });
    render(
      <>
        <Keys actions={actions} />
        {modal ? <div className="modal-backdrop" /> : null}
      </>,
    );
    const target = inField ? screen.getByRole('textbox', { name: 'cellule' }) : document.body;
    const unhandled = fireEvent.keyDown(target, { key, ...mods });
    const runs = (['newCampaign', 'open', 'save', 'faq', 'closeBackstage'] as const).flatMap((name) =>
      (actions[name] as ReturnType<typeof vi.fn>).mock.calls.map((args) => [name, ...args]),
    );
    expect(runs).toEqual(call ? [call] : []);
    expect(!unhandled).toBe(held);
  });
});
