// @vitest-environment jsdom
// The recipients screen's blocklist submenus: which question a change asks, what it sends, and what it reports.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backEndNumbers, phoneCheck } from '../../foundation/bridge/numbers.fixture';
import type { ListStatus, Target } from '../../foundation/bridge/records';
import { setPageLanguage } from '../../foundation/i18n';
import type { ShellApi } from '../../shell/registry';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { changeBlocklist } from './changeBlocklist';

const dialogs = vi.hoisted(() => ({
  confirmDanger: vi.fn<(...args: unknown[]) => Promise<boolean>>(async () => true),
  confirmWithCount: vi.fn<(...args: unknown[]) => Promise<boolean>>(async () => true),
  askChoice: vi.fn<(...args: unknown[]) => Promise<string>>(async () => 'close'),
}));
vi.mock('../../foundation/dialogs', async (original) => ({ ...(await original<object>()), ...dialogs }));

const plain = (text: string) => text.replace(/[\u202f\u00a0]/g, ' ');
const numbers = (n: number) => Array.from({ length: n }, (_, i) => String(33612000000 + i));
const target: Target = { kind: 'all' };

let host: TestHost;
let toasts: string[];
let applied: ListStatus[][];
let changed: number;
let errors: unknown[];
let selected: string[];
const status: ListStatus[] = [
  { kind: 'blacklist', count: 50, syncedAt: null, error: null },
  { kind: 'bouncelist', count: 3, syncedAt: null, error: null },
];

function shell(): ShellApi {
  return {
    listsKey: 'TOL-1@api',
    blocklists: status,
    onBlocklistStatus: (s: ListStatus[]) => applied.push(s),
    onBlocklistsChanged: () => changed++,
    runBusy: async <T,>(_: string, step: () => Promise<T>) => ({ value: await step() }),
    onToast: (text: string) => toasts.push(plain(text)),
    reportError: (e: unknown) => errors.push(e),
  } as unknown as ShellApi;
}

beforeEach(() => {
  setPageLanguage('fr');
  toasts = [];
  applied = [];
  changed = 0;
  errors = [];
  selected = numbers(2);
  Object.values(dialogs).forEach((d) => d.mockClear());
  dialogs.confirmDanger.mockResolvedValue(true);
  dialogs.confirmWithCount.mockResolvedValue(true);
  host = installTestHost(
    {},
    {
      rows_numbers: () => selected,
      // The samples asserted below are of numbers the fixture holds the back end's form of.
      phone_check: (a) => (backEndNumbers.some((n) => `+${n.msisdn}` === a.phone) ? phoneCheck(a) : { display: String(a.phone) }),
      lists_add: (a) => ({ status, count: (a.entries as string[]).length, rejected: [] }),
      lists_remove: (a) => ({ status, count: (a.entries as string[]).length, backup: a.confirm ? '/home/u/copie.csv' : null }),
    },
  );
});

afterEach(() => removeTestHost());

const sent = (cmd: string) => host.ops().filter((o) => o.cmd === cmd).map((o) => o.args);

describe('changeBlocklist', () => {
  it('says so when the selection holds no valid number, and asks nothing', async () => {
    selected = [];
    await changeBlocklist(shell(), 'blacklist', true, target);
    expect(toasts).toEqual(['Aucun numéro valide dans la sélection.']);
    expect(dialogs.confirmDanger).not.toHaveBeenCalled();
    expect(sent('lists_add')).toEqual([]);
  });

  it('adds after the question, for the shell account, and reports the count', async () => {
    selected = backEndNumbers.slice(0, 2).map((n) => n.msisdn);
    await changeBlocklist(shell(), 'blacklist', true, target);
    expect(plain(String(dialogs.confirmDanger.mock.calls[0][1]))).toMatch(/^2 numéros \(\+33 6 12 34 56 78, \+32 470 12 34 56\) seront ajoutés/);
    expect(sent('lists_add')).toEqual([{ account: 'TOL-1@api', kind: 'blacklist', entries: selected }]);
    expect(applied).toEqual([status]);
    expect(changed).toBe(1);
    expect(toasts).toEqual(['2 numéros ajoutés à la liste des désabonnés (STOP).']);
  });

  it('sends nothing when the question is declined', async () => {
    dialogs.confirmDanger.mockResolvedValue(false);
    await changeBlocklist(shell(), 'bouncelist', false, target);
    expect(sent('lists_remove')).toEqual([]);
    expect(changed).toBe(0);
  });

  // [selected, list, massive]: more than 10, or the whole of a list, asks for the typed count and sends it.
  const removals: [number, 'blacklist' | 'bouncelist', boolean][] = [
    [10, 'blacklist', false],
    [11, 'blacklist', true],
    [3, 'bouncelist', true],
    [2, 'bouncelist', false],
  ];
  it.each(removals)('removing %i from the %s list: typed count %s', async (n, kind, massive) => {
    selected = numbers(n);
    await changeBlocklist(shell(), kind, false, target);
    expect(dialogs.confirmWithCount).toHaveBeenCalledTimes(massive ? 1 : 0);
    expect(dialogs.confirmDanger).toHaveBeenCalledTimes(massive ? 0 : 1);
    const args = sent('lists_remove')[0];
    expect(args.entries).toEqual(numbers(n));
    expect(args.confirm).toBe(massive ? n : undefined);
    if (massive) {
      // The copy a massive removal left is shown, with the outcome, in place of a toast.
      expect(plain(String((dialogs.askChoice.mock.calls[0][0] as { text: string }).text))).toContain('Copie des entrées retirées : /home/u/copie.csv');
      expect(toasts).toEqual([]);
    } else expect(toasts).toHaveLength(1);
  });

  it('hands a failure of the operation to the shell', async () => {
    host.op('lists_add', () => {
      throw 'Compte inconnu : connectez-vous pour consulter les listes.';
    });
    await changeBlocklist(shell(), 'blacklist', true, target);
    expect(errors).toEqual(['Compte inconnu : connectez-vous pour consulter les listes.']);
    expect(changed).toBe(0);
  });
});
