// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backEndNumbers, phoneCheck } from '../foundation/bridge/numbers.fixture';
import type { DocInfo } from '../foundation/bridge/records';
import { setPageLanguage } from '../foundation/i18n';
import { loadOptions } from '../foundation/settings';
import { useShell } from '../shell/context';
import { docInfo } from '../shell/docInfo.fixture';
import { MainShell } from '../shell/MainShell';
import { backEnd, pages, type ShellApi } from '../shell/registry';
import { installTestHost, removeTestHost, type TestHost } from '../shell/testHost';
import './contributions';

const session = { profile: { email: 'claire@example.fr', technicalId: 'TOL-1', accountName: 'Boulangerie' } };
let bridge: TestHost;
let shell: ShellApi | null;

// A recipients page standing in for the real one: it hands the shell summaries the way a screen does.
function StandIn() {
  const api = useShell();
  shell = api;
  return <div data-testid="page">version {api.version}</div>;
}

beforeEach(async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  localStorage.clear();
  setPageLanguage('fr');
  shell = null;
  pages.recipients = StandIn;
  // These cases describe the account and the blocklists once their back end is built; the last block, before.
  Object.assign(backEnd, { account: true, blocklistEdit: true });
  bridge = installTestHost(
    { launch_take: () => [], 'window:set_title': () => null, 'window:destroy': () => null, 'event:listen': () => 1 },
    {
      options_get: () => ({ options: { startup: 'new' }, hasProxyPassword: false, logDir: null }),
      work_orphans: () => [],
      doc_new: () => docInfo(),
      legacy_status: () => ({ notice: false, rollback: false }),
      send_progress: () => null,
      doc_close: () => null,
      steps: () => ({ total: 0, points: [], lastSent: null, nextScheduled: null, upcoming: 0, selected: 0 }),
    },
  );
  await loadOptions(true);
});

afterEach(() => {
  cleanup();
  delete pages.recipients;
  Object.assign(backEnd, { account: false, blocklistEdit: false });
  removeTestHost();
  vi.useRealTimers();
});

async function mounted() {
  render(<MainShell session={session} onLogout={() => {}} onSwitchAccount={() => {}} />);
  await screen.findByTestId('page');
  await act(() => vi.advanceTimersByTimeAsync(0));
  return shell!;
}

const titles = () => bridge.calls.filter((c) => c.name === 'window:set_title').map((c) => c.args.title);
const ops = (cmd: string) => bridge.ops().filter((o) => o.cmd === cmd);
const apply = (info: DocInfo) => act(() => shell!.onInfo(info));

describe('the main shell and the campaign summary', () => {
  it('applies each summary whole, raises the data version and marks unsaved changes in the title', async () => {
    await mounted();
    expect(screen.getByTestId('page').textContent).toBe('version 1');
    expect(titles().at(-1)).toBe('Sans titre.tolvix – Tolvix');

    apply(docInfo({ dirty: true, counts: { ...docInfo().counts, total: 2 } }));
    expect(screen.getByTestId('page').textContent).toBe('version 2');
    expect(titles().at(-1)).toBe('• Sans titre.tolvix – Tolvix');
    expect(document.title).toBe('• Sans titre.tolvix – Tolvix');
    expect(screen.getByText('Destinataires : 2')).toBeTruthy();
    expect(screen.getByText(/Sans titre\.tolvix \(modifié\)/)).toBeTruthy();

    apply(docInfo({ warning: 'Colonne renommée.' }));
    expect(screen.getByTestId('page').textContent).toBe('version 3');
    expect(screen.getByRole('status', { name: '' }).textContent).toBe('Colonne renommée.');
  });

  it('asks for the steps once per burst of summaries, 600 ms after the last', async () => {
    await mounted();
    await act(() => vi.advanceTimersByTimeAsync(700));
    const before = ops('steps').length;
    apply(docInfo({ dirty: true }));
    await act(() => vi.advanceTimersByTimeAsync(300));
    apply(docInfo({ dirty: false }));
    // 700 ms after the first summary, 400 ms after the second.
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(ops('steps').length).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(ops('steps').length).toBe(before + 1);
  });

  it('keeps the long toast as the only unread notification, and the shorter one replaces it on screen', async () => {
    await mounted();
    act(() => shell!.onToast('Import terminé.', true));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    act(() => shell!.onToast('Colonne ajoutée.'));
    await act(() => vi.advanceTimersByTimeAsync(3700));
    expect(screen.queryByText('Colonne ajoutée.')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.queryByText('Colonne ajoutée.')).toBeNull();
    expect(screen.getByRole('button', { name: 'Notifications' }).textContent).toBe('1');
    const stored = JSON.parse(localStorage.getItem('tol.notes.TOL-1')!);
    expect(stored.map((n: { text: string; important: boolean }) => [n.text, n.important])).toEqual([
      ['Colonne ajoutée.', false],
      ['Import terminé.', true],
    ]);
  });

  it('hides the action of a notification made for another campaign', async () => {
    await mounted();
    act(() => shell!.onToast('Import de A.', true, { action: { label: 'Voir', fix: 'invalid' } }));
    apply(docInfo({ fileName: 'B.tolvix' }));
    act(() => shell!.onToast('Sans campagne.', true, { action: { label: 'Ouvrir', fix: 'message' } }));
    fireEvent.click(screen.getByRole('button', { name: 'Notifications' }));
    expect(screen.queryByRole('button', { name: 'Voir' })).toBeNull();
    expect(screen.getByText(/· Sans titre\.tolvix/)).toBeTruthy();
  });
});

describe('closing the window', () => {
  const question = () => screen.findByRole('alertdialog', { name: 'Enregistrer les modifications ?' });
  const destroyed = () => bridge.calls.some((c) => c.name === 'window:destroy');

  it('asks about unsaved changes: "Annuler" keeps the window, "Ne pas enregistrer" closes the campaign and the window', async () => {
    await mounted();
    apply(docInfo({ dirty: true }));
    act(() => bridge.emit('close-requested'));
    fireEvent.click(await within(await question(), 'Annuler'));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(ops('doc_close')).toHaveLength(0);
    expect(destroyed()).toBe(false);

    act(() => bridge.emit('close-requested'));
    fireEvent.click(await within(await question(), 'Ne pas enregistrer'));
    await vi.waitFor(() => expect(destroyed()).toBe(true));
    expect(ops('doc_close')).toHaveLength(1);
  });

  it('"Enregistrer" saves into the chosen file before the window goes; a cancelled dialog keeps it', async () => {
    bridge.op('doc_save_as', ({ path }) => ({ info: docInfo({ path: String(path), fileName: 'avril.tolvix' }), cleared: false }));
    const paths: (string | null)[] = [null, '/c/avril.tolvix'];
    bridge.on('dialog:save', () => paths.shift());
    await mounted();
    apply(docInfo({ dirty: true }));

    act(() => bridge.emit('close-requested'));
    fireEvent.click(await within(await question(), 'Enregistrer'));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(destroyed()).toBe(false);

    act(() => bridge.emit('close-requested'));
    fireEvent.click(await within(await question(), 'Enregistrer'));
    await vi.waitFor(() => expect(destroyed()).toBe(true));
    expect(ops('doc_save_as').map((o) => o.args.path)).toEqual(['/c/avril.tolvix']);
    const order = bridge.ops().map((o) => o.cmd);
    expect(order.indexOf('doc_save_as')).toBeLessThan(order.indexOf('doc_close'));
  });

  it('is refused while a sending runs', async () => {
    bridge.op('send_progress', () => ({ test: false, scheduled: false, phase: 'send', done: 3, total: 10, ok: 3, batch: 1, batches: 1 }));
    await mounted();
    apply(docInfo({ dirty: true }));
    act(() => bridge.emit('close-requested'));
    await screen.findByText("Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.");
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(ops('doc_close')).toHaveLength(0);
    expect(destroyed()).toBe(false);
  });
});

describe('files handed over while the application runs', () => {
  it('opens the first file of a hand-over only', async () => {
    bridge.op('doc_open', ({ path }) => docInfo({ path: String(path), fileName: 'a.tolvix' }));
    bridge.op('anonymize_check', () => ({ due: false }));
    await mounted();
    bridge.on('launch_take', () => ['/c/a.tolvix', '/c/b.tolvix']);
    act(() => bridge.emit('launch-files', ['/c/a.tolvix', '/c/b.tolvix']));
    await vi.waitFor(() => expect(titles().at(-1)).toBe('a.tolvix – Tolvix'));
    expect(ops('doc_open').map((o) => o.args.path)).toEqual(['/c/a.tolvix']);
  });
});

describe('answers that come back after another campaign opened', () => {
  // The blocklists' answer for the campaign of the moment it was asked, arriving once the launch file is open.
  async function launchWithLateBlocklists(lateInfo: DocInfo) {
    const answers: ((answer: unknown) => void)[] = [];
    bridge.op('blocks_refresh', () => new Promise((resolve) => answers.push(resolve)));
    bridge.op('doc_open', ({ path }) => docInfo({ path: String(path), fileName: 'a.tolvix' }));
    bridge.op('anonymize_check', () => ({ due: false }));
    bridge.on('launch_take', () => ['/c/a.tolvix']);
    await mounted();
    await vi.waitFor(() => expect(titles().at(-1)).toBe('a.tolvix – Tolvix'));
    // The first was asked for the untitled campaign the start-up makes before it opens the file.
    await act(async () => answers[0]({ changed: true, info: lateInfo }));
    await act(() => vi.advanceTimersByTimeAsync(0));
  }

  it("leave the campaign just opened on screen when they tell of the one before", async () => {
    await launchWithLateBlocklists(docInfo({ counts: { ...docInfo().counts, total: 3, blacklist: 1 } }));
    expect(titles().at(-1)).toBe('a.tolvix – Tolvix');
    expect(screen.queryByText('Destinataires : 3')).toBeNull();
  });

  it('are applied when they tell of the campaign open now', async () => {
    await launchWithLateBlocklists(docInfo({ path: '/c/a.tolvix', fileName: 'a.tolvix', counts: { ...docInfo().counts, total: 3, blacklist: 1 } }));
    expect(screen.getByText('Destinataires : 3')).toBeTruthy();
  });
});

describe('shortcuts and polls', () => {
  it('Ctrl+S does nothing while a question is open or the home screen is shown', async () => {
    bridge.op('options_get', () => ({ options: { startup: 'home' }, hasProxyPassword: false, logDir: null }));
    await loadOptions(true);
    bridge.op('recents_list', () => []);
    bridge.op('doc_save', () => docInfo());
    render(<MainShell session={session} onLogout={() => {}} onSwitchAccount={() => {}} />);
    await screen.findByRole('heading', { name: 'Bienvenue !' });
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(bridge.calls.filter((c) => c.name === 'dialog:save')).toHaveLength(0);

    fireEvent.click(screen.getByRole('button', { name: /^Nouvelle campagne/ }));
    await screen.findByTestId('page');
    apply(docInfo({ dirty: true, path: '/c/a.tolvix' }));
    act(() => bridge.emit('close-requested'));
    await screen.findByRole('alertdialog', { name: 'Enregistrer les modifications ?' });
    fireEvent.keyDown(window, { key: 'S', ctrlKey: true });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(ops('doc_save')).toHaveLength(0);
    fireEvent.keyDown(window, { key: 'Escape' });

    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await vi.waitFor(() => expect(ops('doc_save')).toHaveLength(1));
  });

  it('after a sending, stops refreshing the account once the balance has moved', async () => {
    let credits = 100;
    bridge.op('api_user', () => ({ Credits: credits, CreditsValidBefore: null, CompanyName: 'Boulangerie', Rates: [] }));
    await mounted();
    await act(() => vi.advanceTimersByTimeAsync(10));
    const reads = () => ops('api_user').length;
    const start = reads();
    act(() => shell!.onSent());
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(reads()).toBe(start + 1);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(reads()).toBe(start + 2);
    credits = 80;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    act(() => window.dispatchEvent(new Event('focus')));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(reads()).toBe(start + 3);
    await act(() => vi.advanceTimersByTimeAsync(45_000));
    expect(reads()).toBe(start + 3);
  });
});

describe('blocklists', () => {
  const status = (blacklist: number, bouncelist: number, error: string | null = null) => [
    { kind: 'blacklist', count: blacklist, syncedAt: null, error },
    { kind: 'bouncelist', count: bouncelist, syncedAt: null, error },
  ];

  it('shows no counts while none is known, and keeps the last ones marked in error when a synchronisation fails', async () => {
    bridge.op('lists_status', () => Promise.reject('illisible'));
    bridge.op('lists_sync', () => Promise.reject('Serveur injoignable'));
    await mounted();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(document.querySelector('.statusbar')!.textContent).not.toMatch(/STOP/);
    cleanup();

    bridge.op('lists_status', () => status(1200, 3));
    await mounted();
    await act(() => vi.advanceTimersByTimeAsync(10));
    const bar = document.querySelector('.statusbar')!;
    expect(bar.textContent).toContain('STOP : 1\u202f200 (erreur) · NPAI : 3 (erreur)');
    expect(bar.querySelector('.status-link')!.getAttribute('title')).toContain('(erreur : Serveur injoignable)');
  });

  it('a removal of more than 10 numbers asks for the typed count and shows where the copy went', async () => {
    const numbers = Array.from({ length: 12 }, (_, i) => `336123456${String(i).padStart(2, '0')}`);
    bridge.op('lists_status', () => status(500, 3));
    bridge.op('lists_sync', () => ({ done: true, status: status(500, 3) }));
    bridge.op('rows_numbers', () => numbers);
    bridge.op('lists_remove', () => ({ status: status(488, 3), count: 12, backup: '/d/lists/retrait.csv' }));
    await mounted();
    act(() => shell!.onListAction!('blacklist', false, { kind: 'view' }));
    const confirm = await screen.findByRole('alertdialog', { name: 'Retrait massif' });
    expect(confirm.textContent).toContain('Vous allez retirer 12 entrées.');
    const typed = screen.getByLabelText("Pour confirmer, tapez le nombre d'entrées : 12");
    fireEvent.change(typed, { target: { value: '1 2' } });
    fireEvent.click(within(confirm, 'Retirer définitivement'));
    const outcome = await screen.findByText(/^12 numéros retirés de la liste des désabonnés \(STOP\)\./);
    expect(outcome.textContent).toContain('Copie des entrées retirées : /d/lists/retrait.csv');
    expect(ops('lists_remove')[0].args).toEqual({ account: 'TOL-1@api.dravem.com', kind: 'blacklist', entries: numbers, confirm: 12 });
    expect(screen.getByRole('button', { name: 'Afficher la copie' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Fermer' }));
  });

  it('an addition names a sample of the numbers and needs the confirmation', async () => {
    bridge.op('rows_numbers', () => [...backEndNumbers.map((n) => n.msisdn), '33611111111']);
    bridge.op('phone_check', phoneCheck);
    await mounted();
    act(() => shell!.onListAction!('bouncelist', true, { kind: 'ids', ids: [1, 2, 3, 4] }));
    const question = await screen.findByRole('alertdialog', { name: 'Ajouter à la liste des numéros invalides (NPAI) ?' });
    expect(question.textContent).toContain('4 numéros (+33 6 12 34 56 78, +32 470 12 34 56, +41 79 123 45 67…) seront ajoutés');
    fireEvent.click(within(question, 'Annuler'));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(ops('lists_add')).toHaveLength(0);
  });
});

describe('the check list step', () => {
  it('counts in its badge what the check list found once it has run, until the campaign changes', async () => {
    const offline = ['invalid', 'landlines', 'fields', 'test'];
    const point = (id: string) => ({ id, step: 'recipients', status: 'warn', summary: id, fix: null, show: null });
    bridge.op('steps', () => ({ total: 3, points: offline.map(point), lastSent: null, nextScheduled: null, upcoming: 0, selected: 3 }));
    const item = (id: string, status: string) => ({ id, group: 'Destinataires', label: id, status, summary: id, details: [], fix: null, show: null });
    // The service's rates leave one destination uncovered: a warning the computer alone cannot find.
    bridge.op('checklist_run', () => ({
      at: '2026-12-16T10:00:00Z',
      errors: 0,
      warnings: 5,
      online: true,
      items: [item('recipients', 'ok'), ...offline.map((id) => item(id, 'warn')), item('coverage', 'warn')],
    }));
    const counts = { ...docInfo().counts, total: 3 };
    await mounted();
    apply(docInfo({ counts }));
    await act(() => vi.advanceTimersByTimeAsync(700));
    const item_ = () => screen.getByRole('button', { name: /^Checklist/ });
    const badge = () => item_().querySelector('.badge')?.textContent;
    expect(badge()).toBe('4 points à voir');
    fireEvent.click(item_());
    await screen.findByText('5 avertissements');
    expect(badge()).toBe('5 points à voir');
    apply(docInfo({ counts, dirty: true }));
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(badge()).toBe('4 points à voir');
  });
});

describe('the Message step', () => {
  it('a message the back end refuses stops the save with its error, and the next save sends it again', async () => {
    let refuse = true;
    bridge.op('sms_analyze', () => ({ analysis: null, gsm: '' }));
    bridge.op('message_set', (args) => {
      if (refuse) throw 'Erreur du fichier de campagne : disque plein';
      return docInfo({ path: '/c/a.tolvix', fileName: 'a.tolvix', message: args.message as DocInfo['message'] });
    });
    bridge.op('doc_save', () => docInfo({ path: '/c/a.tolvix', fileName: 'a.tolvix' }));
    await mounted();
    apply(docInfo({ path: '/c/a.tolvix', fileName: 'a.tolvix' }));
    fireEvent.click(screen.getByRole('button', { name: /^Message/ }));
    fireEvent.change(await screen.findByRole('textbox', { name: 'Texte du SMS' }), { target: { value: 'Promo' } });
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(ops('doc_save')).toHaveLength(0);
    expect(screen.getByText('Erreur du fichier de campagne : disque plein')).toBeTruthy();
    refuse = false;
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(ops('message_set').map((o) => (o.args.message as DocInfo['message']).text)).toEqual(['Promo', 'Promo']);
    expect(ops('doc_save')).toHaveLength(1);
  });
});

describe('the Message step, left for another', () => {
  it('keeps a message the back end refuses on screen with its error, and goes once it is stored', async () => {
    let refuse = true;
    bridge.op('sms_analyze', () => ({ analysis: null, gsm: '' }));
    bridge.op('message_set', (args) => {
      if (refuse) throw 'Erreur du fichier de campagne : disque plein';
      return docInfo({ path: '/c/a.tolvix', fileName: 'a.tolvix', message: args.message as DocInfo['message'] });
    });
    await mounted();
    apply(docInfo({ path: '/c/a.tolvix', fileName: 'a.tolvix' }));
    fireEvent.click(screen.getByRole('button', { name: /^Message/ }));
    fireEvent.change(await screen.findByRole('textbox', { name: 'Texte du SMS' }), { target: { value: 'Promo' } });
    fireEvent.click(screen.getByRole('button', { name: /^Destinataires/ }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByText('Erreur du fichier de campagne : disque plein')).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Texte du SMS' }) as HTMLTextAreaElement).value).toBe('Promo');
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: /^Destinataires/ }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.queryByRole('textbox', { name: 'Texte du SMS' })).toBeNull();
    expect(ops('message_set').map((o) => (o.args.message as DocInfo['message']).text)).toEqual(['Promo', 'Promo']);
  });
});

describe('work not built yet', () => {
  beforeEach(() => Object.assign(backEnd, { account: false, blocklistEdit: false }));

  it('calls none of it and disables its controls with the same tooltip, never naming an operation', async () => {
    const api = await mounted();
    await act(() => vi.advanceTimersByTimeAsync(10));
    const notBuilt = 'Pas encore disponible dans cette version.';
    expect(ops('api_user')).toHaveLength(0);
    expect(api.onListAction).toBeUndefined();
    const light = document.querySelector('.service-light')!;
    expect([light.className, light.getAttribute('title')]).toEqual(['service-light unknown', `API Tolvix : ${notBuilt}`]);

    const steps = [...document.querySelectorAll<HTMLButtonElement>('.step-item')];
    expect(steps.map((b) => [b.textContent, b.disabled, b.title])).toEqual([
      ['Destinataires du message0', false, ''],
      ['Message', false, ''],
      ['Checklist', false, ''],
      ['Filtres & envoi', false, ''],
      ['Résultats et réponses', false, ''],
    ]);
    expect(document.body.textContent).not.toMatch(/Opération inconnue|api_|lists_/);
  });
});

function within(dialog: HTMLElement, name: string): HTMLElement {
  const button = [...dialog.querySelectorAll('button')].find((b) => b.textContent === name);
  if (!button) throw new Error(`no button ${name}`);
  return button;
}
