// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecentFile, RecentSummary } from '../../foundation/bridge/records';
import { setAccountZone } from '../../foundation/format/dates';
import { setPageLanguage } from '../../foundation/i18n';
import { creditState } from '../../shell/credit';
import { backEnd } from '../../shell/registry';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { HomeScreen } from './HomeScreen';
import { displayName, recentState } from './recentState';

const entry = (name: string, exists = true): RecentFile => ({
  path: `/c/${name}`,
  fileName: name,
  folder: '/c',
  exists,
  openedAt: '2026-11-02T09:00:00Z',
});
const summary = (name: string, over: Partial<RecentSummary> = {}): RecentSummary => ({
  path: `/c/${name}`,
  recipients: 3,
  nextScheduled: null,
  lastSent: null,
  modifiedAt: '2026-11-20T09:00:00Z',
  hasMessage: true,
  ...over,
});

beforeEach(() => {
  setPageLanguage('fr');
  setAccountZone('Europe/Paris');
});

describe('state of a recent campaign', () => {
  it.each([
    ['a missing file', entry('a.tolvix', false), undefined, ['Introuvable', 'ko', 'Fichier déplacé ou supprimé']],
    ['no summary yet', entry('a.tolvix'), undefined, [null, 'draft', 'Ouverte le 2 nov. 2026']],
    [
      'a sent campaign with a later scheduled sending',
      entry('a.tolvix'),
      summary('a.tolvix', { lastSent: '2026-11-01T09:00:00Z', nextScheduled: '2026-12-24 10:30:00' }),
      ['Planifiée', 'info', '24 déc. 2026, 10:30 · 3 destinataires'],
    ],
    ['a sent campaign', entry('a.tolvix'), summary('a.tolvix', { lastSent: '2026-11-01T09:00:00Z', recipients: 1 }), ['Envoyée', 'ok', 'Le 1 nov. 2026 · 1 destinataire']],
    ['no recipient but a message', entry('a.tolvix'), summary('a.tolvix', { recipients: 0 }), ['À préparer', 'warn', 'Liste à importer · modifiée le 20 nov. 2026']],
    ['no recipient and no date of change', entry('a.tolvix'), summary('a.tolvix', { recipients: 0, modifiedAt: null }), ['À préparer', 'warn', 'Liste à importer · modifiée le 2 nov. 2026']],
    ['recipients and a message', entry('a.tolvix'), summary('a.tolvix'), ['Brouillon', 'draft', 'Pas encore envoyée · 3 destinataires']],
    ['recipients and no message', entry('a.tolvix'), summary('a.tolvix', { hasMessage: false }), ['À préparer', 'warn', 'Message à terminer · 3 destinataires']],
  ])('%s', (_, file, sum, [tag, tone, text]) => {
    expect(recentState(file, sum)).toEqual({ tag, tone, text });
  });

  it('shows the name without the campaign extension, whatever its case', () => {
    expect(['Relances.tolvix', 'AVRIL.TOLVIX', 'notes.tolvix.bak'].map(displayName)).toEqual(['Relances', 'AVRIL', 'notes.tolvix.bak']);
  });
});

describe('home screen', () => {
  let bridge: TestHost;
  const props = {
    session: { profile: { email: 'claire@example.fr', technicalId: 'TOL-1' } },
    onToast: vi.fn(),
    accountName: 'Boulangerie Martin',
    email: 'claire@example.fr',
    credit: creditState(null),
    onNew: vi.fn(),
    onOpenDialog: vi.fn(),
    onOpenPath: vi.fn(),
    onAllRecents: vi.fn(),
    onScheduled: vi.fn(),
  };
  const names = Array.from({ length: 8 }, (_, i) => `campagne-${i + 1}.tolvix`);

  beforeEach(() => {
    bridge = installTestHost(
      {},
      {
        app_info: () => ({ version: '8.0.1', build: 'version optimisée', os: 'Debian', webview: '2.50', dataDir: '/d', logDir: null, userAgent: 'UA' }),
        recents_list: () => names.map((n, i) => entry(n, i !== 1)),
        recents_summary: ({ paths }) => (paths as string[]).map((p) => summary(p.slice(3), { recipients: p.includes('-3') ? 0 : 4 })),
        api_scheduled: () =>
          [5, 1, 3, 2, 4].map((d) => ({ SendingId: d, ScheduledDateTime: `2026-12-2${d} 09:00:00`, Campaign: d === 1 ? '' : `Envoi ${d}`, Message: `Texte ${d}`, NbSMS: d, Cost: 1 })),
      },
    );
  });
  afterEach(() => {
    cleanup();
    removeTestHost();
    backEnd.account = true;
  });

  it('asks nothing of the account before its work is built, and says so in the card', async () => {
    backEnd.account = false;
    render(<HomeScreen {...props} />);
    await screen.findByText('Liste à importer · modifiée le 20 nov. 2026');
    expect(screen.getByRole('region', { name: 'Envois planifiés' }).textContent).toBe('Envois planifiésPas encore disponible dans cette version.');
    expect(bridge.ops().map((o) => o.cmd)).not.toContain('api_scheduled');
  });

  it('shows the 6 most recent of 8 campaigns with their tags, and asks the summaries of the existing files only', async () => {
    render(<HomeScreen {...props} />);
    await screen.findByText('Liste à importer · modifiée le 20 nov. 2026');
    const lines = screen.getAllByRole('button').filter((b) => b.classList.contains('recent-line'));
    expect(lines.map((l) => [within(l).getByText(/^campagne-/).textContent, l.querySelector('.recent-tag')?.textContent])).toEqual([
      ['campagne-1', 'Brouillon'],
      ['campagne-2', 'Introuvable'],
      ['campagne-3', 'À préparer'],
      ['campagne-4', 'Brouillon'],
      ['campagne-5', 'Brouillon'],
      ['campagne-6', 'Brouillon'],
    ]);
    expect((lines[1] as HTMLButtonElement).disabled).toBe(true);
    const asked = bridge.ops().find((o) => o.cmd === 'recents_summary')!.args.paths;
    expect(asked).toEqual(['/c/campagne-1.tolvix', ...names.slice(2, 6).map((n) => `/c/${n}`)]);
    fireEvent.click(lines[0]);
    expect(props.onOpenPath).toHaveBeenCalledWith('/c/campagne-1.tolvix');
  });

  it('shows the first 4 of 5 scheduled sendings by date, a sending without a name by its message, and the link with the count', async () => {
    backEnd.account = true;
    render(<HomeScreen {...props} />);
    const link = await screen.findByRole('button', { name: 'Voir les 5 envois planifiés' });
    const items = [...document.querySelectorAll('.scheduled-item strong')].map((e) => e.textContent);
    expect(items).toEqual(['Texte 1', 'Envoi 2', 'Envoi 3', 'Envoi 4']);
    expect(screen.getByText('21 déc. 2026, 09:00 · 1 SMS')).toBeTruthy();
    fireEvent.click(link);
    expect(props.onScheduled).toHaveBeenCalled();
  });

  it('shows each failure in its card without breaking the others', async () => {
    backEnd.account = true;
    bridge.op('recents_list', () => Promise.reject('illisible'));
    bridge.op('api_scheduled', () => Promise.reject('Mode démo : pas de connexion.'));
    render(<HomeScreen {...props} accountName={null} />);
    expect(await screen.findByText('Vos campagnes récentes apparaîtront ici.')).toBeTruthy();
    expect(await screen.findByText('Envois planifiés non lus : Mode démo : pas de connexion.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Gérer les envois planifiés' })).toBeNull();
    expect(screen.getByText('Compte : claire@example.fr')).toBeTruthy();
  });

  it('keeps the opening date when the summaries fail', async () => {
    bridge.op('recents_summary', () => Promise.reject('illisible'));
    render(<HomeScreen {...props} />);
    expect(await screen.findAllByText('Ouverte le 2 nov. 2026')).toHaveLength(5);
    expect(document.querySelectorAll('.recent-tag')).toHaveLength(1);
  });
});
