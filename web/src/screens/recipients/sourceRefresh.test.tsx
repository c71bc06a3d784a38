// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../foundation/bridge/fakeHost';
import { DialogHost } from '../../foundation/dialogs';
import { setPageLanguage } from '../../foundation/i18n';
import { docInfo } from '../../shell/docInfo.fixture';
import { LinkedListBanner } from './LinkedListBanner';
import { SourceRefreshDialog } from './SourceRefreshDialog';
import { bannerParts, sampleText, updatedToast, type RefreshPlan } from './sourcePlan';

const plan = (over: Partial<RefreshPlan> = {}): RefreshPlan => ({
  sourceRows: 3,
  added: 0,
  updated: 0,
  unchanged: 0,
  missing: 3,
  skipped: 0,
  addedSample: [],
  missingSample: ['0611111111', '0622222222', '0633333333'],
  ...over,
});
const linked = { label: 'clients.csv', linkedAt: '2025-03-01T08:15:00Z', lastSync: null, removeMissing: false };

let syncs: Record<string, unknown>[];
let answers: (() => unknown)[];

beforeEach(() => {
  setPageLanguage('fr');
  syncs = [];
  answers = [];
  installFakeHost(async (_name, a) => {
    const { cmd, args } = a as { cmd: string; args: Record<string, unknown> };
    if (cmd !== 'source_sync') throw `no ${cmd}`;
    syncs.push(args);
    const next = answers.shift();
    if (!next) throw 'no answer';
    return next();
  });
});
afterEach(() => {
  cleanup();
  removeFakeHost();
});

function open(onClose = vi.fn(), onToast = vi.fn()) {
  const info = { ...docInfo(), listSource: linked };
  render(
    <>
      <DialogHost />
      <SourceRefreshDialog info={info} version={1} scope={{ selected: [], view: 0, total: 0 } as never} onInfo={vi.fn()} onToast={onToast} onClose={onClose} />
    </>,
  );
  return { onClose, onToast };
}

describe('the refresh plan texts', () => {
  it('ends a sample with an ellipsis only when more numbers are left', () => {
    expect(sampleText(['a', 'b'], 2)).toBe('a, b');
    expect(sampleText(['a', 'b'], 7)).toBe('a, b…');
    expect(sampleText([], 0)).toBe('');
  });

  it('counts the removed contacts in the toast only when they are removed', () => {
    const p = plan({ added: 1, updated: 2, missing: 3 });
    expect(updatedToast('clients.csv', p, false)).toBe('Liste mise à jour depuis clients.csv : 1 ajouté, 2 modifiés. Annuler (Ctrl+Z) la défait.');
    expect(updatedToast('clients.csv', p, true)).toContain('2 modifiés, 3 retirés.');
  });

  it('names the link date until the first update, then the update date', () => {
    expect(bannerParts(linked)[0]).toBe('Liste reliée à ');
    expect(bannerParts(linked)[1]).toMatch(/^ · importée le 01\/03\/2025/);
    expect(bannerParts({ ...linked, lastSync: '2025-03-04T09:00:00Z' })[1]).toMatch(/^ · mise à jour le 04\/03\/2025/);
  });

  it('shows the banner with the label in bold', () => {
    const onRefresh = vi.fn();
    render(<LinkedListBanner info={{ ...docInfo(), listSource: linked }} onInfo={vi.fn()} onToast={vi.fn()} onRefresh={onRefresh} />);
    expect(screen.getByText('clients.csv').tagName).toBe('STRONG');
    fireEvent.click(screen.getByRole('button', { name: 'Mettre à jour' }));
    expect(onRefresh).toHaveBeenCalled();
  });
});

describe('the refresh dialog', () => {
  it('is already up to date until the missing contacts are to be removed', async () => {
    answers.push(() => ({ plan: plan(), source: linked, info: docInfo() }));
    open();
    const primary = await screen.findByRole('button', { name: 'Déjà à jour' });
    expect(primary).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('checkbox'));
    const update = screen.getByRole('button', { name: 'Mettre à jour' });
    expect(update).toHaveProperty('disabled', false);
    expect(screen.getByText('−3').className).toBe('ko');

    answers.push(() => ({ plan: plan(), source: linked, info: docInfo() }));
    await act(async () => fireEvent.click(update));
    expect(syncs[1]).toEqual({ apply: true, removeMissing: true, trust: false, expected: [0, 3] });
  });

  it('asks once about a list linked elsewhere, then reads and applies with trust', async () => {
    answers.push(() => {
      throw 'SOURCE_FOREIGN:le connecteur mysql (host db, query SELECT tel FROM membres)';
    });
    answers.push(() => ({ plan: plan({ added: 2, missing: 0, addedSample: ['0644444444', '0655555555'] }), source: linked, info: docInfo() }));
    const { onToast, onClose } = open();
    const question = await screen.findByRole('alertdialog', { name: 'Source reliée sur un autre poste' });
    expect(question.textContent).toContain('va lire le connecteur mysql (host db, query SELECT tel FROM membres), avec vos');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continuer' })));
    await screen.findByText('0644444444, 0655555555');
    expect(syncs[1]).toMatchObject({ apply: false, trust: true });

    answers.push(() => ({ plan: plan({ added: 2, missing: 0 }), source: linked, info: docInfo() }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mettre à jour' })));
    expect(syncs[2]).toEqual({ apply: true, removeMissing: false, trust: true, expected: [2, 0] });
    expect(onToast).toHaveBeenCalledWith('Liste mise à jour depuis clients.csv : 2 ajoutés, 0 modifié. Annuler (Ctrl+Z) la défait.', true);
    expect(onClose).toHaveBeenCalled();
  });

  it('asks once and reads once while the page around it renders again', async () => {
    answers.push(() => {
      throw 'SOURCE_FOREIGN:le fichier /tmp/clients.csv';
    });
    answers.push(() => ({ plan: plan({ added: 1, missing: 0 }), source: linked, info: docInfo() }));
    const info = { ...docInfo(), listSource: linked };
    const dialog = () => (
      <>
        <DialogHost />
        <SourceRefreshDialog info={info} version={1} scope={{ selected: [], view: 0, total: 0 } as never} onInfo={vi.fn()} onToast={vi.fn()} onClose={() => undefined} />
      </>
    );
    const { rerender } = render(dialog());
    await screen.findByRole('alertdialog', { name: 'Source reliée sur un autre poste' });
    rerender(dialog());
    rerender(dialog());
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continuer' })));
    await screen.findByText('Contacts dans la source');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(syncs.map((a) => a.trust)).toEqual([false, true]);
  });

  it('closes without reading when the foreign link is not trusted, and not on Escape while reading', async () => {
    let release: (value: unknown) => void = () => {};
    answers.push(() => new Promise((resolve) => (release = resolve)));
    const { onClose } = open();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => release({ plan: plan(), source: linked, info: docInfo() }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();

    cleanup();
    answers.push(() => {
      throw 'SOURCE_FOREIGN:le fichier /tmp/a.csv';
    });
    const second = open();
    const question = await screen.findByRole('alertdialog', { name: 'Source reliée sur un autre poste' });
    await act(async () => fireEvent.click(within(question).getByRole('button', { name: 'Annuler' })));
    expect(second.onClose).toHaveBeenCalled();
    expect(syncs).toHaveLength(2);
  });
});
