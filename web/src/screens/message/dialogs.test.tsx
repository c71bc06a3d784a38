// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MergeFunction, MessagePreview } from '../../foundation/bridge/records';
import { backEndNumbers } from '../../foundation/bridge/numbers.fixture';
import { countryFlag } from '../../foundation/format/numbers';
import { setPageLanguage } from '../../foundation/i18n';
import { docInfo } from '../../shell/docInfo.fixture';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { FunctionsEditor } from './FunctionsEditor';
import { SmsPreviewDialog } from './SmsPreviewDialog';

const columns = [{ id: 1, label: 'Civilité', mergeKey: 'civilite', position: 1, width: null }];
const fn = (name: string, extra: Partial<MergeFunction> = {}): MergeFunction => ({ name, rules: [], any: false, ifTrue: '', ifFalse: '', ...extra });

let host: TestHost;
let toasts: string[];
let closed: number;

beforeEach(() => {
  setPageLanguage('fr');
  toasts = [];
  closed = 0;
});
afterEach(() => {
  cleanup();
  removeTestHost();
  vi.useRealTimers();
});

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const calls = (cmd: string) => host.ops().filter((o) => o.cmd === cmd);

describe('functions editor', () => {
  async function open(functions: MergeFunction[], operations: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    vi.useFakeTimers();
    host = installTestHost({}, { functions_get: () => functions, functions_count: () => 2, functions_set: () => docInfo(), ...operations });
    render(
      <FunctionsEditor columns={columns} dateFields={['date']} onInfo={() => {}} onToast={(t) => toasts.push(t)} onClose={() => (closed += 1)} />,
    );
    await settle();
  }
  const names = () => screen.getAllByRole('option').map((o) => o.textContent);

  it('names new functions after the taken names, whatever their case, and saves the whole list', async () => {
    await open([fn('Nouvelle fonction'), fn('nouvelle fonction 2')]);
    fireEvent.click(screen.getByRole('button', { name: 'Nouvelle' }));
    expect(names()).toEqual(['Nouvelle fonction', 'nouvelle fonction 2', 'Nouvelle fonction 3']);
    expect((screen.getByRole('textbox', { name: /Nom/ }) as HTMLInputElement).value).toBe('Nouvelle fonction 3');
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
    await settle();
    expect((calls('functions_set')[0].args.functions as MergeFunction[]).map((f) => f.name)).toEqual(names());
    expect(toasts).toEqual(['3 fonctions enregistrées dans la campagne.']);
    expect(closed).toBe(1);
  });

  it('counts the recipients 300 ms after the condition changes and keeps a legacy condition until then', async () => {
    await open([fn('Civ', { legacyCondition: '[Civilité]="M"' })]);
    expect(screen.getByText('Sans contrainte, la condition est toujours remplie.', { exact: false })).toBeTruthy();
    expect(screen.getByText('[Civilité]="M"')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Ajouter une contrainte/ }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(299);
    });
    expect(calls('functions_count')).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(calls('functions_count')[0].args).toEqual({ rules: [{ field: 'phone', op: 'contains', value: '' }], any: false });
    expect(screen.getByText(/2 destinataires remplissent la condition\./)).toBeTruthy();
    expect(screen.queryByText('[Civilité]="M"')).toBeNull();
  });

  it('a refused list stays open with its message; deleting the only function saves an empty list', async () => {
    let refuse = true;
    await open([fn('Civ')], {
      functions_set: () => {
        if (refuse) throw 'Deux fonctions portent le nom « Civ ».';
        return docInfo();
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
    await settle();
    expect(screen.getByText('Deux fonctions portent le nom « Civ ».')).toBeTruthy();
    expect(closed).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Supprimer cette fonction' }));
    expect(screen.getByRole('button', { name: 'Créer une fonction' })).toBeTruthy();
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
    await settle();
    expect(calls('functions_set').at(-1)?.args).toEqual({ functions: [] });
    expect(toasts).toEqual(['Fonctions retirées de la campagne.']);
  });

  it('a blank name lists as "(sans nom)" and cannot be copied', async () => {
    await open([fn('  ')]);
    expect(names()).toEqual(['(sans nom)']);
    expect((screen.getByRole('button', { name: /\{\{\}\}/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('message preview', () => {
  const rows = ['0611111111', '+33 6 22 22 22 22', '0633333333'];
  const preview = (index: number): MessagePreview => ({
    index,
    total: rows.length,
    rowId: index + 1,
    phone: rows[index],
    msisdn: `3360000000${index}`,
    display: `+33 6 00 00 00 0${index}`,
    country: 'FR',
    state: index === 2 ? 'blacklist' : 'ok',
    sender: '',
    text: `Bonjour N${index}`,
    analysis: { encoding: 'gsm', chars: 10, parts: index === 1 ? 9 : 1, perSms: 160, perPart: 153, substitutions: [], nonGsm: [], recommendAuto: false, remaining: 0, lastPart: 0, gsmParts: null },
    unknown: [],
  });

  function open(start = 0) {
    host = installTestHost({}, { message_preview: (args) => preview(Math.min(Number(args.index), rows.length - 1)) });
    render(<SmsPreviewDialog startIndex={start} onClose={() => (closed += 1)} />);
  }
  const text = () => screen.findByTestId('preview-text').then((e) => e.textContent);
  const position = () => screen.getByRole('textbox', { name: 'Numéro du destinataire' }) as HTMLInputElement;

  it('pages through the rows with the buttons, the arrows and the position field, within the bounds', async () => {
    open();
    expect(await text()).toBe('Bonjour N0');
    expect((screen.getByRole('button', { name: 'Précédent' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Suivant' }));
    await screen.findByText('Bonjour N1');
    expect(screen.getByText(/Trop long : 8 SMS au plus\./).className).toContain('ko');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await screen.findByText('Bonjour N2');
    expect(screen.getByText('Ce destinataire ne recevra pas la campagne : STOP.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Dernier destinataire' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(position(), { target: { value: '0' } });
    fireEvent.submit(position());
    await screen.findByText('Bonjour N0');
    fireEvent.change(position(), { target: { value: '99' } });
    fireEvent.submit(position());
    await screen.findByText('Bonjour N2');
    expect(calls('message_preview').map((c) => c.args.index)).toEqual([0, 1, 2, 0, 2]);
  });

  it.each(backEndNumbers.map((n) => [n.country, n.msisdn, n.display]))(
    'shows a number of %s as the back end writes it, with nothing typed beside it when it was typed so',
    async (country, msisdn, display) => {
      host = installTestHost({}, { message_preview: () => ({ ...preview(0), phone: display, msisdn, country, display }) });
      render(<SmsPreviewDialog startIndex={0} onClose={() => {}} />);
      await screen.findByText('Bonjour N0');
      const to = screen.getByText('À').nextElementSibling!.textContent;
      expect(to).toBe(`${countryFlag(country)} ${display}`);
    },
  );

  it('shows the typed number beside the international one only when they differ', async () => {
    open(1);
    await screen.findByText('Bonjour N1');
    expect(screen.getByText('(saisi : +33 6 22 22 22 22)')).toBeTruthy();
  });

  it('says when the view is empty, and shows a failure in its banner', async () => {
    host = installTestHost({}, { message_preview: () => null });
    render(<SmsPreviewDialog startIndex={0} onClose={() => {}} />);
    expect(await screen.findByText('Aucun destinataire dans la liste affichée.')).toBeTruthy();
    cleanup();
    host = installTestHost({}, {
      message_preview: () => {
        throw 'Aucune campagne ouverte.';
      },
    });
    render(<SmsPreviewDialog startIndex={0} onClose={() => {}} />);
    expect(await screen.findByText('Aucune campagne ouverte.')).toBeTruthy();
  });
});
