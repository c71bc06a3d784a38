// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import type { CheckRow } from '../../foundation/bridge/records';
import { DialogHost } from '../../foundation/dialogs';
import { setPageLanguage } from '../../foundation/i18n';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import type { SettingsTab } from './model';
import { NetworkDialog } from './NetworkDialog';
import { SettingsDialog } from './SettingsDialog';

const manual = { mode: 'manual', kind: 'http', host: 'proxy.lan', port: 3128, auth: true, username: 'alice' };
const stored = () => ({
  options: {
    startup: 'home',
    campaignsFolder: '/home/u/Campagnes',
    autoSaveOnSend: true,
    anonymize: { enabled: true, months: 12, ask: true },
    diagnosticLog: false,
    proxy: { ...manual },
    checkUpdates: true,
    defaultSenders: { 'a@api': 'MaBoutique' },
  },
  hasProxyPassword: true,
  logDir: '/home/u/.local/state/logs',
});

let host: TestHost;
let toasts: string[];
let closed: number;
// Each diagnosis waits until the test answers it, oldest first.
let diagnoses: { proxy: unknown; answer: (rows: CheckRow[]) => void }[];

const row = (name: string, ok = true): CheckRow => ({ name, url: `https://${name}/`, ok, ms: ok ? 12 : null, message: ok ? 'Joignable.' : 'Pas de réponse (délai dépassé).' });

beforeEach(() => {
  setPageLanguage('fr');
  toasts = [];
  closed = 0;
  diagnoses = [];
  host = installTestHost(
    {},
    {
      options_get: () => stored(),
      options_set: (a) => ({ ...stored(), options: a.options }),
      recents_clear: () => true,
      network_diagnose: (a) => new Promise<CheckRow[]>((answer) => diagnoses.push({ proxy: a.proxy, answer })),
    },
  );
});

afterEach(() => {
  cleanup();
  removeTestHost();
});

const settle = () => act(async () => {});

async function open(tab: SettingsTab = 'general') {
  render(
    <>
      <SettingsDialog firstTab={tab} onToast={(t) => toasts.push(t)} onClose={() => closed++} />
      <DialogHost />
    </>,
  );
  await screen.findByRole('tab', { name: 'Général' });
}

const saved = () => host.ops().filter((o) => o.cmd === 'options_set').map((o) => o.args);
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

it('an answer for proxy settings changed since is not shown as theirs', async () => {
  await open('connection');
  click('Lancer le diagnostic');
  await settle();
  fireEvent.click(screen.getByLabelText('Connexion directe, sans proxy'));
  await act(async () => diagnoses[0].answer([row('ancien')]));
  expect(screen.queryByText('ancien')).toBeNull();
  screen.getByText('Les réglages du proxy ont changé pendant le diagnostic : relancez-le pour tester les nouveaux.');

  // A new request made while an older one still runs: the older answer, landing last, is dropped.
  fireEvent.click(screen.getByLabelText('Proxy manuel'));
  click('Lancer le diagnostic');
  await settle();
  fireEvent.click(screen.getByLabelText('Utiliser les réglages du système (recommandé)'));
  click('Lancer le diagnostic');
  await settle();
  expect(diagnoses.map((d) => (d.proxy as { mode: string }).mode)).toEqual(['manual', 'manual', 'system']);
  await act(async () => diagnoses[2].answer([row('nouveau'), row('bloqué', false)]));
  await act(async () => diagnoses[1].answer([row('ancien')]));
  screen.getByText('nouveau');
  expect(screen.queryByText('ancien')).toBeNull();
  expect(screen.queryByText(/ont changé pendant le diagnostic/)).toBeNull();
  screen.getByText(/transmettez le rapport à votre service informatique/);
});

it('the diagnosis takes the proxy as edited, never the password typed', async () => {
  await open('connection');
  fireEvent.change(screen.getByLabelText('Serveur'), { target: { value: 'autre.lan' } });
  fireEvent.change(screen.getByLabelText('Mot de passe'), { target: { value: 'tapé-pas-enregistré' } });
  click('Lancer le diagnostic');
  await settle();
  const sent = host.ops().find((o) => o.cmd === 'network_diagnose')!.args;
  expect(sent.proxy).toEqual({ ...manual, host: 'autre.lan' });
  expect(JSON.stringify(sent)).not.toContain('tapé-pas-enregistré');
  expect(saved()).toEqual([]);
});

it('a refused save keeps the dialog open with the edits', async () => {
  host.op('options_set', () => {
    throw 'Indiquez le serveur et le port du proxy.';
  });
  await open('connection');
  fireEvent.change(screen.getByLabelText('Serveur'), { target: { value: '' } });
  click('OK');
  await screen.findByText('Indiquez le serveur et le port du proxy.');
  expect(closed).toBe(0);
  expect((screen.getByLabelText('Serveur') as HTMLInputElement).value).toBe('');
  expect(screen.getByRole('button', { name: 'OK' })).toHaveProperty('disabled', false);
});

it.each([
  ['nothing typed keeps the stored password', () => {}, null],
  ['a typed password replaces it', () => fireEvent.change(screen.getByLabelText('Mot de passe'), { target: { value: 'n0uveau' } }), 'n0uveau'],
  ['another mode removes it', () => fireEvent.click(screen.getByLabelText('Utiliser les réglages du système (recommandé)')), ''],
])('the proxy password on save: %s', async (_, change, sent) => {
  await open('connection');
  expect(screen.getByLabelText('Mot de passe')).toHaveProperty('placeholder', '(enregistré : laissez vide pour le garder)');
  change();
  click('OK');
  await settle();
  expect(saved().map((a) => a.proxyPassword)).toEqual([sent]);
  expect(closed).toBe(1);
});

it('every tab edits the copy sent on OK, and keys it does not show go back unchanged', async () => {
  await open();
  fireEvent.click(screen.getByLabelText('Rouvrir la dernière campagne'));
  click('Retirer');
  fireEvent.click(screen.getByRole('tab', { name: 'Envoi' }));
  fireEvent.click(screen.getByLabelText('Enregistrer automatiquement la campagne avant et après un envoi'));
  fireEvent.click(screen.getByRole('tab', { name: 'Anonymisation' }));
  fireEvent.change(screen.getByLabelText('Mois'), { target: { value: '' } });
  fireEvent.click(screen.getByRole('tab', { name: 'Avancé' }));
  fireEvent.click(screen.getByLabelText('Activer le journal de diagnostic'));
  click('OK');
  await settle();
  expect(saved()[0].options).toEqual({
    ...stored().options,
    startup: 'last',
    campaignsFolder: '',
    autoSaveOnSend: false,
    anonymize: { enabled: true, months: 1, ask: true },
    diagnosticLog: true,
  });
});

it('the recent list is cleared at once and stays cleared when the dialog is cancelled', async () => {
  await open();
  click('Effacer la liste des campagnes récentes…');
  fireEvent.click(await screen.findByRole('button', { name: 'Effacer' }));
  await settle();
  expect(toasts).toEqual(['Liste des campagnes récentes effacée.']);
  click('Annuler');
  expect(closed).toBe(1);
  expect(host.ops().map((o) => o.cmd)).toEqual(['options_get', 'recents_clear']);
});

it('the update check box switches the check at start', async () => {
  await open();
  const box = screen.getByLabelText('Rechercher une nouvelle version au démarrage');
  expect(box).toHaveProperty('disabled', false);
  fireEvent.click(box);
  click('OK');
  await settle();
  expect(saved()[0].options).toEqual({ ...stored().options, checkUpdates: false });
});

it('the network dialog saves the loaded settings with only the proxy replaced', async () => {
  render(<NetworkDialog onClose={() => closed++} />);
  fireEvent.change(await screen.findByLabelText('Port'), { target: { value: '8081' } });
  click('Enregistrer');
  await settle();
  expect(saved()).toEqual([{ options: { ...stored().options, proxy: { ...manual, port: 8081 } }, proxyPassword: null }]);
  expect(closed).toBe(1);
});

it('a failed load offers only a way out', async () => {
  host.op('options_get', () => {
    throw 'Options illisibles';
  });
  render(<NetworkDialog onClose={() => closed++} />);
  await screen.findByText('Options illisibles');
  expect(screen.getByRole('button', { name: 'Enregistrer' })).toHaveProperty('disabled', true);
  click('Annuler');
  expect(closed).toBe(1);
});
