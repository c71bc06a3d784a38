// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocInfo, SendState } from '../../foundation/bridge/records';
import { DialogHost } from '../../foundation/dialogs';
import { toLocalInput } from '../../foundation/format/dates';
import { setPageLanguage } from '../../foundation/i18n';
import { docInfo } from '../../shell/docInfo.fixture';
import { backEnd, type ToastOptions } from '../../shell/registry';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { SendScreen } from './SendScreen';

const state = (s: Partial<SendState> = {}): SendState => ({
  filters: { limit: null, rules: [], any: false, allowDuplicates: false, colors: [], colorNone: false },
  selection: {
    selected: 4,
    invalid: 1,
    duplicate: 0,
    blocked: 0,
    filtered: 0,
    alreadySent: 0,
    byColor: 0,
    byRules: 0,
    byLimit: 0,
    landlines: 0,
    territories: {},
  },
  blockers: [],
  testNumbers: [],
  sendings: [],
  batches: { enabled: false, size: 1000, intervalMinutes: 60 },
  ...s,
});

let host: TestHost;
let toasts: { text: string; long?: boolean; options?: ToastOptions }[];
let infos: DocInfo[];
let sent: number;
let current: SendState;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2026-03-10T10:00:00Z'));
  setPageLanguage('fr');
  localStorage.clear();
  toasts = [];
  infos = [];
  sent = 0;
  current = state();
  host = installTestHost(
    {},
    {
      send_state: () => current,
      filters_set: (args) => {
        current = { ...current, filters: args.filters as SendState['filters'] };
        return { info: docInfo(), send: current };
      },
      doc_info: () => docInfo({ hasSendings: true }),
      phone_check: (args) => ({ display: String(args.phone).replace(/\s/g, ''), country: 'FR', valid: true, problem: null }),
      test_numbers_set: (args) => {
        current = { ...current, testNumbers: args.phones as string[] };
        return { info: docInfo(), send: current };
      },
    },
  );
});
afterEach(() => {
  cleanup();
  removeTestHost();
  vi.useRealTimers();
  backEnd.sendingCost = true;
  backEnd.testNumbers = false;
});

const info = (o: Partial<DocInfo> = {}) => docInfo({ counts: { ...docInfo().counts, total: 5, invalid: 1 }, ...o });

function mount(o: Partial<DocInfo> = {}) {
  const props = {
    listsKey: 'T1@api.example',
    onInfo: (next: DocInfo) => infos.push(next),
    onToast: (text: string, long?: boolean, options?: ToastOptions) => toasts.push({ text, long, options }),
    onSent: () => (sent += 1),
    onFix: vi.fn(),
  };
  const view = render(
    <>
      <SendScreen info={info(o)} {...props} />
      <DialogHost />
    </>,
  );
  return {
    rerender: (next: Partial<DocInfo>) =>
      view.rerender(
        <>
          <SendScreen info={info(next)} {...props} />
          <DialogHost />
        </>,
      ),
  };
}

const wait = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const calls = (cmd: string) => host.ops().filter((o) => o.cmd === cmd);
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const answer = async (name: string) => {
  fireEvent.click(button(name));
  await wait();
};

describe('the send state', () => {
  it('shows a spinner until the first read, then the retained figure, and reads again when the campaign changes', async () => {
    const view = mount();
    expect(screen.queryByText('Filtres & envoi')).toBeNull();
    await wait();
    expect(screen.getByTestId('send-retained').textContent).toContain('4 destinataires retenus');
    expect(screen.getByTestId('send-retained').textContent).toContain('sur 5 dans la liste ; écartés : 1 numéro invalide');
    view.rerender({});
    await wait();
    expect(calls('send_state')).toHaveLength(1);
    current = state({ selection: { ...state().selection, selected: 1 } });
    view.rerender({ message: { ...docInfo().message, text: 'Bonjour' } });
    await wait();
    expect(calls('send_state')).toHaveLength(2);
    expect(screen.getByTestId('send-retained').textContent).toContain('1 destinataire retenu');
  });

  it('tells, in a long toast, what sendings of another copy taken in made count as sent, and shows the campaign again', async () => {
    const told = 'Une autre copie de la campagne a envoyé depuis son ouverture ici : 4 destinataires, repris de son fichier, comptent désormais comme déjà envoyés et ne recevront pas le SMS deux fois.';
    current = state({ takenIn: told, selection: { ...state().selection, selected: 0, alreadySent: 4 } });
    mount();
    await wait();
    expect(toasts).toEqual([{ text: told, long: true, options: undefined }]);
    expect(calls('doc_info')).toHaveLength(1);
    expect(infos).toHaveLength(1);
  });

  it('reports a failed first read and stays on its spinner', async () => {
    host.op('send_state', () => {
      throw 'Erreur du fichier de campagne : disque.';
    });
    mount();
    await wait();
    expect(toasts).toEqual([{ text: 'Erreur du fichier de campagne : disque.', long: true, options: undefined }]);
    expect(screen.queryByText('Filtres')).toBeNull();
  });
});

describe('the filters', () => {
  it('asks before sending to duplicates, and sends nothing when the user cancels', async () => {
    mount();
    await wait();
    const box = screen.getByRole('checkbox', { name: /Envoyer aussi aux doublons/ });
    fireEvent.click(box);
    await wait();
    await answer('Annuler');
    expect(calls('filters_set')).toHaveLength(0);
    expect((box as HTMLInputElement).checked).toBe(false);
    fireEvent.click(box);
    await wait();
    await answer('Envoyer aussi aux doublons');
    expect(calls('filters_set').map((c) => c.args.filters)).toEqual([{ ...state().filters, allowDuplicates: true }]);
    expect(infos).toHaveLength(1);
  });

  it('sends the colours sorted, and clears them with colorNone when the box is unchecked', async () => {
    mount();
    await wait();
    const box = screen.getByRole('checkbox', { name: "N'envoyer qu'aux lignes surlignées" });
    fireEvent.click(box);
    expect(calls('filters_set')).toHaveLength(0);
    fireEvent.click(button('Rose'));
    await wait();
    fireEvent.click(button('Jaune'));
    await wait();
    fireEvent.click(screen.getByRole('checkbox', { name: 'et aux lignes sans surlignage' }));
    await wait();
    fireEvent.click(box);
    await wait();
    expect(calls('filters_set').map((c) => [(c.args.filters as SendState['filters']).colors, (c.args.filters as SendState['filters']).colorNone])).toEqual([
      [[4], false],
      [[2, 4], false],
      [[2, 4], true],
      [[], false],
    ]);
  });

  it('sends the conditions 400 ms after the last edit, merged with the other filters', async () => {
    current = state({ filters: { ...state().filters, limit: 200 } });
    mount();
    await wait();
    fireEvent.click(button(/Ajouter une contrainte/));
    await wait(300);
    fireEvent.change(screen.getByPlaceholderText('valeur'), { target: { value: 'Paris' } });
    await wait(399);
    expect(calls('filters_set')).toHaveLength(0);
    await wait(1);
    const sentFilters = calls('filters_set').map((c) => c.args.filters as SendState['filters']);
    expect(sentFilters).toHaveLength(1);
    expect(sentFilters[0].limit).toBe(200);
    expect(sentFilters[0].rules).toEqual([expect.objectContaining({ value: 'Paris' })]);
  });

  it('commits a typed limit with its blank read as a thousands separator', async () => {
    mount();
    await wait();
    fireEvent.click(screen.getByRole('checkbox', { name: /Limiter l'envoi/ }));
    await wait();
    const field = screen.getByRole('textbox', { name: 'Nombre de destinataires' });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '1 500' } });
    fireEvent.blur(field);
    await wait();
    expect(calls('filters_set').map((c) => (c.args.filters as SendState['filters']).limit)).toEqual([1000, 1500]);
  });
});

const zeroEstimate = {
  recipients: 4,
  notCovered: 0,
  notCoveredCountries: [],
  sms: 4,
  cost: 0,
  minParts: 1,
  maxParts: 1,
  unicode: 0,
  tooLong: 0,
  byDestination: [],
};

describe('the campaign sending', () => {
  beforeEach(() => {
    backEnd.sendingCost = true;
    host.op('api_cost', () => ({ insufficientCredits: false, totalCost: 4, credits: 10, ok: 4, filtered: 0, invalid: 0 }));
  });

  it('refuses a time 4 minutes ahead before any operation', async () => {
    mount();
    await wait();
    fireEvent.click(screen.getByRole('radio', { name: 'Planifier' }));
    fireEvent.change(screen.getByLabelText("Date et heure de l'envoi"), { target: { value: toLocalInput(new Date(Date.now() + 4 * 60_000)) } });
    const before = host.ops().length;
    fireEvent.click(button('Planifier pour 4 destinataires'));
    await wait();
    expect(toasts.map((t) => t.text)).toEqual(['Un envoi planifié doit partir au moins 5 minutes plus tard.']);
    expect(host.ops().slice(before).filter((o) => o.cmd !== 'batches_plan')).toEqual([]);
  });

  it('confirms, follows the progress while the sending runs, and reports the outcome', async () => {
    let finish: (value: unknown) => void = () => {};
    host.op('send_campaign', () => new Promise((resolve) => (finish = resolve)));
    let polls = 0;
    host.op('send_progress', () => {
      polls += 1;
      return polls < 2 ? null : { test: false, scheduled: false, phase: 'send', done: 2, total: 4, ok: 2, batch: 1, batches: 1 };
    });
    mount();
    await wait();
    fireEvent.click(button('Envoyer à 4 destinataires'));
    await wait();
    expect(screen.getByRole('alertdialog').textContent).toContain(
      '4 destinataires vont recevoir le SMS pour 4 crédits maintenant. Cette opération ne peut pas être annulée. Il vous restera 6 crédits.',
    );
    expect(document.activeElement).toBe(button('Annuler'));
    await answer('Envoyer');
    expect(calls('send_campaign').map((c) => c.args)).toEqual([{ mode: 'real', scheduledAt: null, account: 'T1@api.example' }]);
    expect(screen.getByRole('dialog').textContent).toContain('Préparation des messages…');
    await wait(300);
    expect(screen.getByRole('dialog').textContent).toContain('Envoi en cours…');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50');
    const result = { ok: 4, filtered: 0, invalid: 0, cost: 4, batches: 1, last: null, scheduled: null, error: null, saveError: null };
    await act(async () => finish({ info: docInfo({ hasSendings: true }), send: current, result }));
    await wait();
    expect(screen.queryByRole('dialog')).toBeNull();
    const pollsAtClose = polls;
    await wait(900);
    expect(polls).toBe(pollsAtClose);
    expect(sent).toBe(1);
    expect(toasts).toEqual([
      { text: '4 SMS envoyés, 4 crédits.', long: true, options: { level: 'info', action: { label: 'Voir les résultats', fix: 'page:results' } } },
    ]);
  });

  it('reads the send state and the campaign again before reporting a failed sending', async () => {
    host.op('send_campaign', () => {
      throw 'Coupure réseau.';
    });
    host.op('send_progress', () => null);
    host.op('cost_estimate', () => ({ estimate: { ...zeroEstimate, cost: 2 }, credits: 10, creditsValidBefore: null }));
    mount();
    await wait();
    await wait(600);
    fireEvent.click(button('Envoyer à 4 destinataires · ≈ 2 crédits'));
    await wait();
    await answer('Envoyer');
    // What the failed sending reached is no longer to pay for: the estimate goes with the old state.
    expect(button(/^Envoyer à 4 destinataires/).textContent).toBe('Envoyer à 4 destinataires');
    const order = host.ops().map((o) => o.cmd).filter((cmd) => ['send_campaign', 'send_state', 'doc_info'].includes(cmd));
    expect(order).toEqual(['send_state', 'send_campaign', 'send_state', 'doc_info']);
    expect(infos.at(-1)?.hasSendings).toBe(true);
    expect(toasts).toEqual([{ text: 'Coupure réseau.', long: true, options: undefined }]);
    expect(sent).toBe(0);
  });

  it('never confirms when the credit is short', async () => {
    host.op('api_cost', () => ({ insufficientCredits: true, totalCost: 40, credits: '3,5', ok: 40, filtered: 0, invalid: 0 }));
    mount();
    await wait();
    fireEvent.click(button('Envoyer à 4 destinataires'));
    await wait();
    expect(screen.getByRole('alertdialog').textContent).toContain('Cet envoi coûte 40 crédits, et votre solde est de 3,5 crédits.');
    await answer('Fermer');
    expect(calls('send_campaign')).toHaveLength(0);
  });

  it('keeps the main button disabled while the service cost is not built, and while blockers exist', async () => {
    backEnd.sendingCost = false;
    current = state({ blockers: ['Le message est vide.'] });
    mount();
    await wait();
    expect(button('Envoyer à 4 destinataires')).toHaveProperty('disabled', true);
    expect(button('Envoyer à 4 destinataires').title).toBe('Pas encore disponible dans cette version.');
    expect(screen.getByRole('alert').textContent).toContain('Le message est vide.');
  });
});

describe('the test numbers', () => {
  beforeEach(() => {
    backEnd.testNumbers = true;
  });

  it('refuses a number already listed in another form, and an eleventh number before any check', async () => {
    current = state({ testNumbers: ['06 12 34 56 78'] });
    mount();
    await wait();
    const entry = screen.getByPlaceholderText('06 12 34 56 78');
    fireEvent.change(entry, { target: { value: '0612345678' } });
    await answer('Ajouter');
    expect(toasts.map((t) => t.text)).toEqual(['Ce numéro est déjà dans la liste.']);
    expect(calls('test_numbers_set')).toHaveLength(0);
    fireEvent.change(entry, { target: { value: '07 00 00 00 01' } });
    await answer('Ajouter');
    expect(calls('test_numbers_set').map((c) => c.args.phones)).toEqual([['06 12 34 56 78', '07 00 00 00 01']]);
    expect(JSON.parse(localStorage.getItem('tol.testNumbers.T1@api.example') ?? '[]')).toEqual(['06 12 34 56 78', '07 00 00 00 01']);
    cleanup();
    current = state({ testNumbers: Array.from({ length: 10 }, (_, i) => `0600000${String(i).padStart(3, '0')}`) });
    mount();
    await wait();
    expect(screen.getByText('Numéros de test (10/10)')).toBeTruthy();
    expect(screen.getByPlaceholderText('06 12 34 56 78')).toHaveProperty('disabled', true);
  });

  it('offers the first 10 usual numbers to a campaign without any, and offers them again once the last is removed', async () => {
    const usual = Array.from({ length: 14 }, (_, i) => `0700000${String(i).padStart(3, '0')}`);
    localStorage.setItem('tol.testNumbers.T1@api.example', JSON.stringify(usual));
    mount();
    await wait();
    await answer('Les reprendre');
    expect(calls('test_numbers_set').map((c) => c.args.phones)).toEqual([usual.slice(0, 10)]);
    cleanup();
    current = state({ testNumbers: ['0700000000'] });
    mount();
    await wait();
    await answer('Retirer 0700000000');
    expect(calls('test_numbers_set').at(-1)?.args.phones).toEqual([]);
    expect(JSON.parse(localStorage.getItem('tol.testNumbers.T1@api.example') ?? '[]')).toHaveLength(10);
    expect(button('Les reprendre')).toBeTruthy();
  });

  it('sends the test after its question and reports it, keeping the screen on its state', async () => {
    current = state({ testNumbers: ['0612345678', '0712345678', '0612000000'] });
    host.op('send_progress', () => null);
    host.op('send_campaign', () => ({
      info: docInfo(),
      send: current,
      result: { ok: 2, filtered: 1, invalid: 0, cost: 2, batches: 1, last: null, scheduled: null, error: null, saveError: null },
    }));
    mount();
    await wait();
    await answer('Envoyer le test');
    expect(screen.getByRole('alertdialog').textContent).toContain('Le SMS part à 3 numéros de test');
    fireEvent.click(screen.getAllByRole('button', { name: 'Envoyer le test' }).at(-1)!);
    await wait();
    expect(calls('send_campaign').map((c) => c.args)).toEqual([{ mode: 'test', scheduledAt: null, account: null }]);
    expect(toasts.map((t) => t.text)).toEqual(['Test envoyé à 2 numéros (2 crédits), 1 filtré (STOP, NPAI ou destination non couverte).']);
    expect(sent).toBe(1);
  });
});

describe('the sendings table', () => {
  it('shows one line per group, newest first, with its status, counts and the cancel button of the upcoming batches', async () => {
    const row = { campaignName: 'Soldes', requestedAt: '2026-03-09 09:00:00', nbRequested: 10, nbOk: 9, nbFiltered: 1, nbInvalid: 0, totalCost: 9, error: null, batchIndex: null, batchCount: null };
    current = state({
      sendings: [
        { ...row, id: 1, groupId: 1, kind: 'legacy', scheduledFor: null, status: 'sent' },
        { ...row, id: 2, groupId: 2, kind: 'real', scheduledFor: '2026-03-10 09:00:00', status: 'sent' },
        { ...row, id: 3, groupId: 2, kind: 'real', scheduledFor: '2026-03-11 09:00:00', status: 'scheduled' },
      ],
    });
    mount();
    await wait();
    const lines = screen.getAllByRole('row').slice(1);
    expect(lines.map((l) => [...l.querySelectorAll('td')].slice(1, 8).map((c) => c.textContent))).toEqual([
      ['Campagne', 'En cours (1 à venir)', '20', '18', '2', '0', '18'],
      ['Ancienne version', 'Envoyé', '10', '9', '1', '0', '–'],
    ]);
    expect(lines[0].textContent).toContain('2 lots');
    expect(lines[0].textContent).toMatch(/départs du .* au /);
    expect(button('Annuler')).toHaveProperty('disabled', false);
    expect(screen.getAllByRole('button', { name: 'Annuler' })).toHaveLength(1);
  });

  it('cancels the upcoming batches after its question and tells what the service refused', async () => {
    const row = { campaignName: 'Soldes', requestedAt: '2026-03-09 09:00:00', nbRequested: 10, nbOk: 9, nbFiltered: 1, nbInvalid: 0, totalCost: 9, error: null, batchIndex: null, batchCount: null };
    current = state({
      sendings: [
        { ...row, id: 4, groupId: 4, kind: 'real', scheduledFor: '2026-03-12 09:00:00', status: 'scheduled' },
        { ...row, id: 5, groupId: 4, kind: 'real', scheduledFor: '2026-03-11 09:00:00', status: 'scheduled' },
      ],
    });
    const after = state({ sendings: current.sendings.map((r) => ({ ...r, status: r.id === 5 ? 'cancelled' : r.status })) });
    host.op('scheduled_cancel', () => ({ info: docInfo(), send: after, cancelled: 1, errors: ['Lot 71 : déjà parti ou déjà annulé.'] }));
    mount();
    await wait();
    await answer('Annuler');
    expect(screen.getByRole('alertdialog', { name: 'Annuler les tranches à venir ?' }).textContent).toContain(
      '2 lots planifiés de «\u00a0Soldes\u00a0» ne partiront pas.',
    );
    fireEvent.click(button("Annuler l'envoi"));
    await wait();
    expect(calls('scheduled_cancel').map((c) => c.args)).toEqual([{ group: 4 }]);
    expect(toasts.at(-1)).toMatchObject({ text: '1 lot annulé. Lot 71 : déjà parti ou déjà annulé.', long: true });
    expect(sent).toBe(1);
    expect(infos).toHaveLength(1);
    expect(screen.getByText('En cours (1 à venir)')).toBeTruthy();
  });

  it('says so when the campaign has no sending', async () => {
    mount();
    await wait();
    expect(screen.getByText('Aucun envoi pour cette campagne.')).toBeTruthy();
  });
});

describe('the cost estimate', () => {
  const reply = (cost: number, credits: number | string = '12,5') => ({
    estimate: {
      recipients: 4,
      notCovered: 1,
      notCoveredCountries: ['+999'],
      sms: 6,
      cost,
      minParts: 1,
      maxParts: 2,
      unicode: 0,
      tooLong: 0,
      byDestination: [{ prefix: '336', country: 'France', recipients: 3, sms: 6, cost }],
    },
    credits,
    creditsValidBefore: null,
  });

  it('is asked once the figures settle, shown with the balance, and dropped and asked again after a filter change', async () => {
    let cost = 0.27;
    host.op('cost_estimate', () => reply(cost));
    mount();
    await wait();
    expect(calls('cost_estimate')).toHaveLength(0);
    await wait(600);
    expect(calls('cost_estimate')).toHaveLength(1);
    const card = document.querySelector('[data-show="cost"]') as HTMLElement;
    expect(card.textContent).toContain('0,27crédit estimé');
    expect(card.textContent).toContain('12,5solde');
    expect(card.textContent).toContain('1 à 2SMS par destinataire');
    expect(card.textContent).toContain('1 numéro vers des destinations non couvertes par votre compte (+999) : il sera écarté.');
    expect(screen.getByRole('cell', { name: /France/ }).textContent).toBe('France +336');
    expect(button(/^Envoyer à 4 destinataires/).textContent).toBe('Envoyer à 4 destinataires · ≈ 0,27 crédit');
    expect(button('Recalculer')).toBeTruthy();

    cost = 20;
    fireEvent.click(screen.getByLabelText('Envoyer aussi aux doublons (un même numéro sur plusieurs lignes)'));
    await answer('Envoyer aussi aux doublons');
    expect(button(/^Envoyer à 4 destinataires/).textContent).toBe('Envoyer à 4 destinataires');
    await wait(600);
    expect(calls('cost_estimate')).toHaveLength(2);
    expect(screen.getByRole('alert').textContent).toContain('Crédit insuffisant pour cet envoi.');
    expect(toasts).toEqual([]);
  });

  it('keeps quiet when asked by itself, and reports a failure of the button in a long toast', async () => {
    host.op('cost_estimate', () => {
      throw 'Accès à l\'API non configuré.';
    });
    mount();
    await wait();
    await wait(600);
    expect(calls('cost_estimate')).toHaveLength(1);
    expect(toasts).toEqual([]);
    await answer('Calculer le coût');
    expect(toasts).toEqual([{ text: "Accès à l'API non configuré.", long: true, options: undefined }]);
  });

  it('drops an answer that comes back after the filters changed', async () => {
    let release: (value: unknown) => void = () => {};
    host.op('cost_estimate', () => new Promise((resolve) => (release = resolve)));
    mount();
    await wait();
    await wait(600);
    expect(calls('cost_estimate')).toHaveLength(1);
    fireEvent.click(screen.getByLabelText('Envoyer aussi aux doublons (un même numéro sur plusieurs lignes)'));
    await answer('Envoyer aussi aux doublons');
    release(reply(1));
    await wait();
    expect(button(/^Envoyer à 4 destinataires/).textContent).toBe('Envoyer à 4 destinataires');
  });
});
