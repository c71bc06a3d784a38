// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from '../bridge/fakeHost';
import { DialogHost } from '../dialogs';
import { setPageLanguage } from '../i18n';
import { loadOptions } from '../settings';
import {
  installReport,
  isLegacyFile,
  joinSavePath,
  openAccountPage,
  openExternal,
  pickCampaignSavePath,
  pickCampaignToOpen,
  pickExportPath,
  pickFolder,
  pickImportFile,
  supportMail,
} from './index';

const host = installFakeHost;

beforeEach(() => setPageLanguage('fr'));
afterEach(() => {
  removeFakeHost();
  cleanup();
});

async function withCampaignsFolder(folder: string) {
  host(async (name, args) =>
    name === 'doc_call' && args?.cmd === 'options_get' ? { options: { campaignsFolder: folder }, hasProxyPassword: false, logDir: null } : null,
  );
  await loadOptions(true);
}

describe('save paths', () => {
  it.each([
    ['a.tolvix', '/home/u/Campagnes/', '/home/u/Campagnes/a.tolvix'],
    ['a.tolvix', 'C:\\Campagnes\\\\', 'C:\\Campagnes\\a.tolvix'],
    ['/tmp/a.tolvix', '/home/u', '/tmp/a.tolvix'],
    ['sub\\a.tolvix', '/home/u', 'sub\\a.tolvix'],
    ['a.tolvix', '', 'a.tolvix'],
  ])('%s in %s', (name, folder, expected) => {
    expect(joinSavePath(name, folder)).toBe(expected);
  });

  it.each([
    ['/x/liste', '/x/liste.csv'],
    ['/x/liste.CSV', '/x/liste.CSV'],
    ['/x/liste.csv.txt', '/x/liste.csv.txt.csv'],
  ])('pickExportPath turns %s into %s', async (chosen, expected) => {
    await withCampaignsFolder('/home/u/Campagnes');
    const invoke = host(async () => chosen);
    await expect(pickExportPath('csv', 'Clients')).resolves.toBe(expected);
    expect(invoke).toHaveBeenCalledWith('dialog:save', {
      title: 'Fichier CSV',
      filters: [{ name: 'Fichier CSV', extensions: ['csv'] }],
      defaultPath: '/home/u/Campagnes/Clients.csv',
      directory: false,
      multiple: false,
    });
  });

  it.each([
    ['/srv/Soldes/Soldes.tolvix', '/srv/Soldes/Clients.csv'],
    ['C:\\Soldes\\Soldes.tolvix', 'C:\\Soldes\\Clients.csv'],
    [null, '/home/u/Campagnes/Clients.csv'],
  ])('an export of the campaign %s opens in its folder', async (campaign, expected) => {
    await withCampaignsFolder('/home/u/Campagnes');
    const invoke = host(async () => null);
    await pickExportPath('csv', 'Clients', campaign);
    expect(invoke.mock.calls[0][1]).toMatchObject({ defaultPath: expected });
  });

  it.each([null, undefined, 3, ['/a']])('counts the answer %j as cancelled', async (answer) => {
    host(async () => answer);
    await expect(pickExportPath('xlsx', 'x')).resolves.toBeNull();
    await expect(pickCampaignToOpen()).resolves.toBeNull();
  });
});

describe('dialog requests', () => {
  it('asks the host with the filters and default paths of each kind', async () => {
    await withCampaignsFolder('/home/u/Campagnes');
    const invoke = host(async () => '/p');
    await pickCampaignToOpen();
    await pickCampaignSavePath('Relance.tolvix');
    await pickImportFile('excel');
    await pickFolder('');
    await pickFolder('/srv');
    expect(invoke.mock.calls).toEqual([
      ['dialog:open', {
        title: 'Campagnes Tolvix',
        filters: [{ name: 'Campagnes Tolvix', extensions: ['tolvix', 'sms', 'save'] }],
        defaultPath: '/home/u/Campagnes',
        directory: false,
        multiple: false,
      }],
      ['dialog:save', {
        title: 'Campagne Tolvix',
        filters: [{ name: 'Campagne Tolvix', extensions: ['tolvix'] }],
        defaultPath: '/home/u/Campagnes/Relance.tolvix',
        directory: false,
        multiple: false,
      }],
      ['dialog:open', {
        title: 'Classeurs Excel ou OpenDocument',
        filters: [{ name: 'Classeurs Excel ou OpenDocument', extensions: ['xlsx', 'xlsm', 'xls', 'xlsb', 'ods'] }],
        directory: false,
        multiple: false,
      }],
      ['dialog:open', { directory: true, multiple: false }],
      ['dialog:open', { directory: true, multiple: false, defaultPath: '/srv' }],
    ]);
  });

  it('asks for a typed path outside the application', async () => {
    render(<DialogHost />);
    let picked: Promise<string | null> = Promise.resolve(null);
    act(() => {
      picked = pickImportFile('vcard');
    });
    expect(screen.getByRole('dialog', { name: 'Importer des fiches vCard' })).toBeTruthy();
    const input = screen.getByLabelText('Chemin complet du fichier (navigateur de développement) :');
    fireEvent.change(input, { target: { value: ' /tmp/c.vcf ' } });
    fireEvent.click(screen.getByText('Valider'));
    await expect(picked).resolves.toBe('/tmp/c.vcf');
  });

  it.each([
    ['a.sms', true],
    ['A.SAVE', true],
    ['a.sms.tolvix', false],
    ['sms', false],
    ['/dir.sms/a', false],
  ])('isLegacyFile(%s) is %s', (path, expected) => {
    expect(isLegacyFile(path)).toBe(expected);
  });
});

describe('links', () => {
  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'http://example.com'])('never opens %s', async (address) => {
    const invoke = host(async () => null);
    await expect(openExternal(address)).rejects.toMatch(address);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('opens web, mail and telephone addresses and the account pages through the host', async () => {
    const invoke = host(async () => null);
    await openExternal('tel:+33100000000');
    await openAccountPage('profile');
    await openAccountPage('product');
    expect(invoke.mock.calls).toEqual([
      ['opener:open_url', { url: 'tel:+33100000000' }],
      ['opener:open_url', { url: 'https://account.dravem.com/profile' }],
      ['opener:open_url', { url: 'https://account.dravem.com/tolvix' }],
    ]);
  });

  it('passes a refusal of the host on to the caller', async () => {
    host(async () => {
      throw 'Not allowed to open url https://x';
    });
    await expect(openExternal('https://x')).rejects.toBe('Not allowed to open url https://x');
  });
});

describe('installation report', () => {
  const info = {
    version: '8.0.1',
    build: 'version optimisée',
    os: 'Debian 12',
    webview: '2.44',
    dataDir: '/home/u/.local/share/com.dravem.tolvix',
    logDir: null,
    userAgent: 'Mozilla/5.0 AppleWebKit',
  };

  it('lists the account, the system and the engine', () => {
    const report = installReport({ profile: { email: 'a@b.fr', technicalId: 'T1', onBehalfOf: 'Client SA' } }, info);
    expect(report.split('\n')).toEqual([
      'Tolvix Desktop 8.0.1 (version optimisée)',
      'Build : 20261129104649',
      'Connecté en tant que : a@b.fr',
      "Compte ouvert : Client SA (pour le compte d'un client)",
      'Système : Debian 12',
      "Moteur d'affichage : WebKit 2.44",
      'Dossier des données : /home/u/.local/share/com.dravem.tolvix',
      'Client : Mozilla/5.0 AppleWebKit',
    ]);
  });

  it('leaves out the system lines while the information is unknown', () => {
    expect(installReport({ profile: { email: 'a@b.fr', technicalId: 'T1' } }, null).split('\n')).toEqual([
      'Tolvix Desktop 8.0.1 ()',
      'Build : 20261129104649',
      'Connecté en tant que : a@b.fr',
      'Compte ouvert : T1',
      'Client : ',
    ]);
  });

  it('writes the support mail with its subject and body percent-encoded', () => {
    const url = new URL(supportMail({ profile: { email: 'a&b@c.fr', technicalId: 'T1' } }, null));
    expect(url.protocol).toBe('mailto:');
    expect(url.searchParams.get('subject')).toBe('Tolvix Desktop');
    const body = url.searchParams.get('body')!;
    expect(body.startsWith('Bonjour,\n\n\n\n---\nInformations sur mon installation :\nTolvix Desktop 8.0.1')).toBe(true);
    expect(body).toContain('Connecté en tant que : a&b@c.fr');
    expect(body.endsWith('Client : \n')).toBe(true);
  });
});
