// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageLanguage } from '../foundation/i18n';
import { Backstage } from './Backstage';
import { shellCommands } from './commands';
import { installTestHost, removeTestHost, type TestHost } from './testHost';

let bridge: TestHost;
const recents = [
  { path: '/c/avril.tolvix', fileName: 'avril.tolvix', folder: '/c', exists: true, openedAt: '2026-12-01T10:00:00Z' },
  { path: '/c/perdue.tolvix', fileName: 'perdue.tolvix', folder: '/c', exists: false, openedAt: '2026-11-01T10:00:00Z' },
];

function backstage(over: Partial<Parameters<typeof Backstage>[0]> = {}, homeShown = false) {
  const onClose = vi.fn();
  const props = {
    session: { profile: { email: 'claire@example.fr', technicalId: 'TOL-1' } },
    currentPath: '/c/avril.tolvix',
    commands: shellCommands({ homeShown, backstageOpen: true, newCampaign: vi.fn(), open: vi.fn(), save: vi.fn(), faq: vi.fn(), closeBackstage: onClose }),
    mac: false,
    onClose,
    onHome: vi.fn(),
    onSave: vi.fn(async () => true),
    onSaveAs: vi.fn(async () => false),
    onOpenPath: vi.fn(),
    onSignOut: vi.fn(),
    onQuit: vi.fn(),
    reportError: vi.fn(),
    ...over,
  };
  render(<Backstage {...props} />);
  return props;
}

beforeEach(() => {
  setPageLanguage('fr');
  bridge = installTestHost({}, { recents_list: () => recents, recents_forget: () => null });
});
afterEach(() => {
  cleanup();
  removeTestHost();
});

describe('backstage', () => {
  it('lists the recent campaigns, outlines the open one, disables a missing one and forgets one on request', async () => {
    const props = backstage();
    const open = await screen.findByTitle('/c/avril.tolvix');
    expect(open.closest('li')!.className).toContain('current');
    const missing = screen.getByTitle('Fichier introuvable (déplacé ou supprimé)') as HTMLButtonElement;
    expect(missing.disabled).toBe(true);
    expect(missing.textContent).toContain('Introuvable');
    fireEvent.click(open);
    expect(props.onOpenPath).toHaveBeenCalledWith('/c/avril.tolvix');

    fireEvent.click(screen.getAllByRole('button', { name: 'Retirer de la liste' })[1]);
    await vi.waitFor(() => expect(screen.queryByText('perdue.tolvix')).toBeNull());
    expect(bridge.ops().at(-1)).toEqual({ cmd: 'recents_forget', args: { path: '/c/perdue.tolvix' } });
    expect(screen.getByText('Compte TOL-1')).toBeTruthy();
  });

  it('closes after a save that succeeds only, and keeps the save commands off while the home screen is shown', async () => {
    let props = backstage();
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
    await vi.waitFor(() => expect(props.onClose).toHaveBeenCalledOnce());
    fireEvent.click(screen.getByRole('button', { name: 'Enregistrer sous…' }));
    await vi.waitFor(() => expect(props.onSaveAs).toHaveBeenCalledOnce());
    expect(props.onClose).toHaveBeenCalledOnce();
    cleanup();

    props = backstage({}, true);
    expect((screen.getByRole('button', { name: 'Enregistrer' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Enregistrer sous…' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('reports a list it cannot read and says that none is known', async () => {
    bridge.op('recents_list', () => Promise.reject('recents.json illisible'));
    const props = backstage();
    await screen.findByText('Aucune campagne récente. Les fichiers .tolvix que vous ouvrez ou enregistrez apparaîtront ici.');
    expect(props.reportError).toHaveBeenCalledWith('recents.json illisible');
  });
});
