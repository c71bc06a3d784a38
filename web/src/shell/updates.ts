// The update check with its installation, and the return to the previous generation: the page asks, closes the
// campaign cleanly and calls the back end's command. Either command ends or restarts the application when it
// succeeds, so whatever comes after it runs only on a failure, and opens a campaign again.
import { insideApp, invokeCommand } from '../foundation/bridge';
import { docApi } from '../foundation/bridge/operations';
import { appVersion } from '../foundation/constants';
import { askChoice } from '../foundation/dialogs';
import { tr } from '../foundation/i18n';
import { closeCampaign, confirmUnsaved, createDocument, sendingInProgress, type LifecycleHost } from './lifecycle';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: number | null;
}

// What the check found: an update, nothing new (null), or news that is no failure (a build without updates yet).
export type UpdateAnswer = UpdateInfo | { notice: string } | null;

export interface UpdateHost extends LifecycleHost {
  homeShown: () => boolean;
}

function checkUpdate(): Promise<UpdateAnswer> {
  if (!insideApp()) return Promise.reject(tr('Mises à jour : appli de bureau uniquement.'));
  return invokeCommand<UpdateAnswer>('update_check');
}

function startRollback(): Promise<unknown> {
  if (!insideApp()) return Promise.reject(tr("Le retour à l'ancienne version n'existe que sous Windows."));
  return invokeCommand('rollback_start');
}

// The offer's text: the versions, the notes when there are any, and what the installation does.
export function updateOfferText(update: UpdateInfo): string {
  const parts = [tr('La version {version} est disponible (vous avez la {current}).', { version: update.version, current: update.currentVersion })];
  if (update.notes) parts.push(update.notes);
  parts.push(tr("L'installation ferme Tolvix, puis le relance."));
  return parts.join('\n\n');
}

// The campaign that was open, from its file, or a new one when it had never been saved.
async function reopen(h: LifecycleHost, path: string | null): Promise<void> {
  if (path) {
    const opened = await h.runBusy(tr('Ouverture…'), () => docApi.open(path));
    if (opened) return h.resetForDocument(opened.value);
  }
  const created = await createDocument(h, tr('Ouverture…'));
  if (created) h.resetForDocument(created);
}

// Lets go of the open campaign after the usual checks; the path to reopen it from, or false when it stays.
async function release(h: LifecycleHost): Promise<{ path: string | null } | false> {
  if (await sendingInProgress(h)) return false;
  if (!(await confirmUnsaved(h))) return false;
  const path = h.info()?.path ?? null;
  if (!(await closeCampaign(h))) return false;
  return { path };
}

// Silent at start-up: nothing is said unless there is a new version.
export async function checkForUpdate(h: UpdateHost, interactive: boolean): Promise<void> {
  let update: UpdateAnswer;
  if (interactive) {
    const done = await h.runBusy(tr("Recherche d'une mise à jour…"), checkUpdate);
    if (!done) return;
    update = done.value;
  } else {
    try {
      update = await checkUpdate();
    } catch {
      return;
    }
  }
  if (update && 'notice' in update) {
    if (interactive) h.showToast(update.notice, true);
    return;
  }
  if (!update) {
    if (interactive) h.showToast(tr('Tolvix est à jour (version {version}).', { version: appVersion }));
    return;
  }
  const answer = await askChoice({
    title: tr("Nouvelle version de Tolvix"),
    text: updateOfferText(update),
    buttons: [
      { id: 'install', label: tr('Installer maintenant'), primary: true },
      { id: 'later', label: tr('Plus tard') },
    ],
  });
  if (answer !== 'install') return;
  const released = await release(h);
  if (!released) return;
  await h.runBusy(tr('Installation de la mise à jour…'), () => invokeCommand('update_install'));
  await reopen(h, released.path);
}

export async function rollbackToOld(h: UpdateHost): Promise<void> {
  const wasHome = h.homeShown();
  const released = await release(h);
  if (!released) return;
  await h.runBusy(tr("Téléchargement de l'ancienne version…"), startRollback);
  await reopen(h, released.path);
  if (wasHome) h.showHome();
}
