// File dialogs, links and the window title through the host's services, with fallbacks outside the application.
import { insideApp, invokeCommand } from '../bridge';
import type { AppInfo } from '../bridge/records';
import { appVersion, buildStamp, campaignExtension, legacyExtensions, signInConfig, supportEmail } from '../constants';
import { askText } from '../dialogs';
import { markText, tr } from '../i18n';
import { cachedOptions } from '../settings';

interface Filter {
  name: string;
  extensions: string[];
}

interface PickRequest {
  save: boolean;
  title?: string;
  filters?: Filter[];
  defaultPath?: string;
  directory?: boolean;
  fallbackTitle: string;
  fallbackLabel?: string;
}

const fileLabel = markText('Chemin complet du fichier (navigateur de développement) :');
const folderLabel = markText('Chemin complet du dossier (navigateur de développement) :');

async function pick(request: PickRequest): Promise<string | null> {
  if (!insideApp()) return askText(tr(request.fallbackTitle), tr(request.fallbackLabel ?? fileLabel), request.defaultPath ?? '');
  const args: Record<string, unknown> = { directory: request.directory ?? false, multiple: false };
  if (request.title !== undefined) args.title = request.title;
  if (request.filters) args.filters = request.filters;
  if (request.defaultPath) args.defaultPath = request.defaultPath;
  const path = await invokeCommand(request.save ? 'dialog:save' : 'dialog:open', args);
  return typeof path === 'string' ? path : null;
}

function campaignsFolder(): string {
  const folder = cachedOptions()?.campaignsFolder;
  return typeof folder === 'string' ? folder : '';
}

// A bare file name goes into the campaigns folder, with the separator the folder itself uses.
export function joinSavePath(suggested: string, folder: string = campaignsFolder()): string {
  if (suggested.includes('/') || suggested.includes('\\') || !folder) return suggested;
  const base = folder.replace(/[\\/]+$/, '');
  return `${base}${folder.includes('\\') ? '\\' : '/'}${suggested}`;
}

export function pickCampaignToOpen(): Promise<string | null> {
  const name = tr('Campagnes Tolvix');
  return pick({
    save: false,
    title: name,
    filters: [{ name, extensions: [campaignExtension, ...legacyExtensions] }],
    defaultPath: campaignsFolder(),
    fallbackTitle: markText('Ouvrir une campagne'),
  });
}

export function pickCampaignSavePath(suggested: string): Promise<string | null> {
  const name = tr('Campagne Tolvix');
  return pick({
    save: true,
    title: name,
    filters: [{ name, extensions: [campaignExtension] }],
    defaultPath: joinSavePath(suggested),
    fallbackTitle: markText('Enregistrer la campagne'),
  });
}

export type ImportKind = 'csv' | 'excel' | 'campaign' | 'vcard';

const importKinds: Record<ImportKind, { name: string; extensions: string[]; title: string }> = {
  csv: {
    name: markText('Fichiers CSV ou texte'),
    extensions: ['csv', 'txt', 'tsv'],
    title: markText('Importer un fichier CSV'),
  },
  excel: {
    name: markText('Classeurs Excel ou OpenDocument'),
    extensions: ['xlsx', 'xlsm', 'xls', 'xlsb', 'ods'],
    title: markText('Importer un classeur Excel'),
  },
  campaign: {
    name: markText('Campagnes Tolvix'),
    extensions: [campaignExtension, 'sms'],
    title: markText("Contacts d'une autre campagne"),
  },
  vcard: {
    name: markText('Fiches de contact vCard'),
    extensions: ['vcf', 'vcard'],
    title: markText('Importer des fiches vCard'),
  },
};

export function pickImportFile(kind: ImportKind): Promise<string | null> {
  const { name, extensions, title } = importKinds[kind];
  return pick({ save: false, title: tr(name), filters: [{ name: tr(name), extensions }], fallbackTitle: title });
}

// A name in the folder of `path`, with that path's own separator; a path without a folder gives the name alone.
export function besidePath(path: string, name: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? name : path.slice(0, cut + 1) + name;
}

// `beside`: the campaign's file, whose folder the dialog opens in; without it the campaigns folder, and without that
// the host's last folder of a save.
export async function pickExportPath(format: 'csv' | 'xlsx', baseName: string, beside: string | null = null): Promise<string | null> {
  const name = format === 'csv' ? tr('Fichier CSV') : tr('Classeur Excel');
  const file = `${baseName}.${format}`;
  const path = await pick({
    save: true,
    title: name,
    filters: [{ name, extensions: [format] }],
    defaultPath: beside ? besidePath(beside, file) : joinSavePath(file),
    fallbackTitle: markText('Exporter la liste'),
  });
  if (path === null) return null;
  return path.toLowerCase().endsWith(`.${format}`) ? path : `${path}.${format}`;
}

export function pickFolder(current: string): Promise<string | null> {
  return pick({
    save: false,
    directory: true,
    defaultPath: current || undefined,
    fallbackTitle: markText('Dossier des campagnes'),
    fallbackLabel: folderLabel,
  });
}

export function isLegacyFile(path: string): boolean {
  const dot = path.lastIndexOf('.');
  return dot >= 0 && legacyExtensions.includes(path.slice(dot + 1).toLowerCase());
}

// Only web, mail and telephone addresses leave the page.
export async function openExternal(address: string): Promise<void> {
  if (!/^(https:|mailto:|tel:)/i.test(address)) throw tr('Adresse non prise en charge : {address}', { address });
  if (!insideApp()) {
    window.open(address, '_blank', 'noopener');
    return;
  }
  await invokeCommand('opener:open_url', { url: address });
}

export async function revealInFolder(path: string): Promise<void> {
  await invokeCommand('opener:reveal', { path });
}

export async function setWindowTitle(title: string): Promise<void> {
  if (insideApp()) await invokeCommand('window:set_title', { title });
  else document.title = title;
}

export function openAccountPage(which: 'profile' | 'product'): Promise<void> {
  const base = signInConfig().issuerUrl.replace(/\/+$/, '');
  return openExternal(`${base}${which === 'profile' ? '/profile' : '/tolvix'}`);
}

export interface SessionProfile {
  email?: string;
  technicalId?: string;
  onBehalfOf?: string | null;
  [key: string]: unknown;
}

// The account and installation rows, as the about dialog shows them and the support report writes them.
export function installRows(profile: SessionProfile, info: AppInfo | null): [string, string][] {
  const account = profile.onBehalfOf
    ? tr("{account} (pour le compte d'un client)", { account: profile.onBehalfOf })
    : (profile.technicalId ?? '');
  const rows: [string, string][] = [
    [tr('Connecté en tant que'), profile.email ?? ''],
    [tr('Compte ouvert'), account],
  ];
  if (info) {
    const engine = navigator.userAgent.includes('Edg/') ? 'WebView2' : 'WebKit';
    rows.push(
      [tr('Système'), info.os],
      [tr("Moteur d'affichage"), info.webview ? `${engine} ${info.webview}` : '–'],
      [tr('Dossier des données'), info.dataDir || '–'],
    );
  }
  return rows;
}

export function installReport(session: { profile: SessionProfile }, info: AppInfo | null): string {
  return [
    `Tolvix Desktop ${appVersion} (${info?.build ?? ''})`,
    tr('Build : {build}', { build: buildStamp }),
    ...installRows(session.profile, info).map(([label, value]) => `${label} : ${value}`),
    tr('Client : {userAgent}', { userAgent: info?.userAgent ?? '' }),
  ].join('\n');
}

export function supportMail(session: { profile: SessionProfile }, info: AppInfo | null): string {
  const body = `${tr('Bonjour,')}\n\n\n\n---\n${tr('Informations sur mon installation :')}\n${installReport(session, info)}\n`;
  return `mailto:${supportEmail}?subject=${encodeURIComponent('Tolvix Desktop')}&body=${encodeURIComponent(body)}`;
}
