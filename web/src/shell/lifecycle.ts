// The campaign's life in the page: new, open, convert, save, home, recovery and closing, each run by the
// main shell through its busy step so that a failure becomes an error toast and leaves the campaign as it was.
import { askChoice } from '../foundation/dialogs';
import { errorText } from '../foundation/bridge';
import { docApi, checkAnonymize, runAnonymize, sendApi } from '../foundation/bridge/operations';
import type { DocInfo, Orphan } from '../foundation/bridge/records';
import { formatDate, formatDateTime } from '../foundation/format/dates';
import { isLegacyFile, pickCampaignSavePath, pickCampaignToOpen } from '../foundation/files';
import { markText, tr, trCount } from '../foundation/i18n';
import { defaultSenderFor } from '../foundation/settings';
import { backEnd, notBuiltTitle, type Done } from './registry';

export interface ConversionResult {
  source: string;
  savedAs: string | null;
  report: unknown;
}

// What the procedures need of the shell.
export interface LifecycleHost {
  info: () => DocInfo | null;
  runBusy: <T>(text: string, step: () => Promise<T>) => Promise<Done<T> | null>;
  resetForDocument: (info: DocInfo) => void;
  applyInfo: (info: DocInfo) => void;
  showToast: (text: string, long?: boolean) => void;
  reportError: (failure: unknown) => void;
  flush: () => Promise<void>;
  accountKey: string;
  showHome: () => void;
  closeBackstage: () => void;
  showConversion: (result: ConversionResult) => void;
}

export const sendingText = markText("Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.");

export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// A screen's pending edit reaches the campaign first; when it is refused nothing goes on, so that the edit is
// neither saved without it nor closed away.
async function flushed(h: LifecycleHost): Promise<boolean> {
  try {
    await h.flush();
    return true;
  } catch (e) {
    h.reportError(e);
    return false;
  }
}

// The back end's refusal when the campaign's file changed since this copy read or wrote it (another copy of
// the campaign saved it, or another program wrote it); the sentence that says so follows.
export const CHANGED_PREFIX = 'CAMPAIGN_CHANGED:';

async function saveInPlace(h: LifecycleHost): Promise<boolean> {
  let replace = false;
  for (;;) {
    const asked = replace;
    const saved = await h.runBusy(tr('Enregistrement…'), async (): Promise<{ info: DocInfo } | { changed: string }> => {
      try {
        return { info: await docApi.save(null, asked) };
      } catch (e) {
        const text = errorText(e);
        if (asked || !text.startsWith(CHANGED_PREFIX)) throw e;
        return { changed: text.slice(CHANGED_PREFIX.length) };
      }
    });
    if (!saved) return false;
    if ('info' in saved.value) {
      h.applyInfo(saved.value.info);
      h.showToast(tr('« {name} » enregistré.', { name: saved.value.info.fileName }));
      return true;
    }
    const answer = await askChoice({
      title: tr('Remplacer le fichier ?'),
      warning: true,
      text:
        saved.value.changed +
        '\n\n' +
        tr(
          'Ses envois et leurs résultats sont repris dans cette campagne, pour que personne ne les reçoive deux fois. Remplacer le fichier par cette version efface ses autres modifications.',
        ),
      buttons: [
        { id: 'replace', label: tr('Remplacer'), danger: true },
        { id: 'cancel', label: tr('Annuler') },
      ],
      focus: 'cancel',
    });
    if (answer !== 'replace') {
      // The sendings taken from the file changed the campaign: the shell shows it as it now is.
      try {
        h.applyInfo(await docApi.info());
      } catch (e) {
        h.reportError(e);
      }
      return false;
    }
    replace = true;
  }
}

export async function saveCampaign(h: LifecycleHost, asNew: boolean): Promise<boolean> {
  if (!(await flushed(h))) return false;
  const info = h.info();
  if (!info) return false;
  if (!asNew && info.path) return saveInPlace(h);
  let path: string | null;
  try {
    path = await pickCampaignSavePath(info.path ?? info.suggestedPath ?? info.fileName);
  } catch (e) {
    h.reportError(e);
    return false;
  }
  if (path === null) return false;
  const chosen = path;
  const saved = await h.runBusy(tr('Enregistrement…'), () => docApi.saveAs(chosen));
  if (!saved) return false;
  const { info: next, cleared } = saved.value;
  if (cleared) {
    h.resetForDocument(next);
    h.showToast(
      tr('« {name} » enregistrée comme nouvelle campagne, sans les envois ni les résultats de « {source} », qui les garde.', {
        name: next.fileName,
        source: info.fileName,
      }),
      true,
    );
  } else {
    h.applyInfo(next);
    h.showToast(tr('« {name} » enregistré.', { name: next.fileName }));
  }
  return true;
}

export async function confirmUnsaved(h: LifecycleHost): Promise<boolean> {
  if (!(await flushed(h))) return false;
  const info = h.info();
  if (!info?.dirty) return true;
  const answer = await askChoice({
    title: tr('Enregistrer les modifications ?'),
    text: tr('La campagne « {name} » a été modifiée depuis le dernier enregistrement.', { name: info.fileName }),
    buttons: [
      { id: 'save', label: tr('Enregistrer'), primary: true },
      { id: 'discard', label: tr('Ne pas enregistrer') },
      { id: 'cancel', label: tr('Annuler') },
    ],
  });
  if (answer === 'save') return saveCampaign(h, false);
  return answer === 'discard';
}

export async function createDocument(h: LifecycleHost, busyText: string): Promise<DocInfo | null> {
  const sender = await defaultSenderFor(h.accountKey);
  const created = await h.runBusy(busyText, () => docApi.create(sender));
  return created ? created.value : null;
}

export async function newCampaign(h: LifecycleHost): Promise<boolean> {
  if (!(await confirmUnsaved(h))) return false;
  const info = await createDocument(h, tr('Nouvelle campagne…'));
  if (!info) return false;
  h.resetForDocument(info);
  return true;
}

export async function offerAnonymize(h: LifecycleHost): Promise<void> {
  let check: { due?: boolean; ask?: boolean; rows?: number; months?: number; lastSendingAt?: string | null } | null;
  try {
    check = (await checkAnonymize()) as typeof check;
  } catch {
    return;
  }
  if (!check?.due) return;
  if (check.ask) {
    const rows = check.rows ?? 0;
    const answer = await askChoice({
      title: tr('Anonymiser cette campagne ?'),
      warning: true,
      text: trCount(
        rows,
        'Son dernier envoi date du {when} (plus de {months} mois). L\'anonymisation efface la liste de {n} destinataire, les numéros de l\'historique et les réponses reçues ; les comptages d\'envoi restent. La campagne est ensuite enregistrée.',
        'Son dernier envoi date du {when} (plus de {months} mois). L\'anonymisation efface la liste des {n} destinataires, les numéros de l\'historique et les réponses reçues ; les comptages d\'envoi restent. La campagne est ensuite enregistrée.',
        { when: formatDate(check.lastSendingAt, 'short', '?'), months: check.months },
      ),
      buttons: [
        { id: 'run', label: tr('Anonymiser'), danger: true },
        { id: 'later', label: tr('Plus tard') },
      ],
    });
    if (answer !== 'run') return;
  }
  const done = await h.runBusy(tr('Anonymisation…'), () => runAnonymize());
  if (!done) return;
  h.applyInfo(done.value.info);
  h.showToast(
    trCount(done.value.removed, 'Campagne anonymisée : {n} destinataire effacé.', 'Campagne anonymisée : {n} destinataires effacés.'),
    true,
  );
}

export async function convertLegacy(h: LifecycleHost, path: string): Promise<boolean> {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  const newName = `${dot > 0 ? name.slice(0, dot) : name}.tolvix`;
  if (!backEnd.legacyConversion) {
    await askChoice({
      title: tr("Campagne de l'ancienne version"),
      text: notBuiltTitle(),
      buttons: [{ id: 'close', label: tr('Fermer'), primary: true }],
    });
    return false;
  }
  const answer = await askChoice({
    title: tr("Campagne de l'ancienne version"),
    text: tr(
      "« {name} » a été créée avec l'ancienne version de Tolvix. Le format des campagnes a changé : elle va être convertie, puis enregistrée dans un nouveau fichier (« {newName} » proposé). L'ancien fichier n'est pas modifié et reste lisible par l'ancienne version.",
      { name, newName },
    ),
    buttons: [
      { id: 'convert', label: tr('Convertir'), primary: true },
      { id: 'cancel', label: tr('Annuler') },
    ],
  });
  if (answer !== 'convert') return false;
  const converted = await h.runBusy(tr("Conversion de l'ancienne campagne…"), () => docApi.importLegacy(path));
  if (!converted) return false;
  h.resetForDocument(converted.value.info);
  const saved = await saveCampaign(h, false);
  h.showConversion({ source: name, savedAs: saved ? (h.info()?.fileName ?? null) : null, report: converted.value.report });
  return true;
}

export async function openCampaign(h: LifecycleHost, path: string): Promise<boolean> {
  if (!(await confirmUnsaved(h))) return false;
  if (isLegacyFile(path)) return convertLegacy(h, path);
  const opened = await h.runBusy(tr('Ouverture…'), () => docApi.open(path));
  if (!opened) return false;
  h.resetForDocument(opened.value);
  await offerAnonymize(h);
  return true;
}

export async function openWithDialog(h: LifecycleHost): Promise<boolean> {
  let path: string | null;
  try {
    path = await pickCampaignToOpen();
  } catch (e) {
    h.reportError(e);
    return false;
  }
  return path === null ? false : openCampaign(h, path);
}

export async function goHome(h: LifecycleHost): Promise<boolean> {
  if (!(await confirmUnsaved(h))) return false;
  const info = h.info();
  // An untitled, unchanged and empty campaign is already what the home screen leaves behind it.
  if (info && info.path === null && !info.dirty && info.counts.total === 0) {
    h.closeBackstage();
    h.showHome();
    return true;
  }
  const created = await createDocument(h, tr('Fermeture de la campagne…'));
  if (!created) return false;
  h.resetForDocument(created);
  h.showHome();
  return true;
}

export async function sendingInProgress(h: LifecycleHost): Promise<boolean> {
  let progress: unknown = null;
  try {
    progress = await sendApi.progress();
  } catch {
    progress = null;
  }
  if (progress === null || progress === undefined) return false;
  h.reportError(tr(sendingText));
  return true;
}

export async function closeCampaign(h: LifecycleHost): Promise<boolean> {
  try {
    await docApi.close();
    return true;
  } catch (e) {
    h.reportError(e);
    return false;
  }
}

// Answers whether a campaign was taken back.
export async function offerRecovery(h: LifecycleHost): Promise<boolean> {
  let orphans: Orphan[];
  try {
    const answer = await docApi.orphans();
    orphans = Array.isArray(answer) ? answer : [];
  } catch {
    orphans = [];
  }
  for (const orphan of orphans) {
    let text = trCount(
      orphan.rows,
      'Tolvix ne s\'est pas fermé correctement alors que « {name} » était ouverte ({n} destinataire, dernière modification le {when}). Vous pouvez récupérer cette version, puis l\'enregistrer.',
      'Tolvix ne s\'est pas fermé correctement alors que « {name} » était ouverte ({n} destinataires, dernière modification le {when}). Vous pouvez récupérer cette version, puis l\'enregistrer.',
      { name: orphan.fileName, when: formatDateTime(orphan.modifiedAt, 'short', tr('date inconnue')) },
    );
    if (orphan.sent > 0)
      text +=
        ' ' +
        trCount(
          orphan.sent,
          'Cette copie garde le résultat d\'un envoi que le fichier n\'a pas encore : {n} destinataire atteint ou peut-être atteint, qui compte comme déjà envoyé et ne recevra pas le SMS deux fois.',
          'Cette copie garde le résultat d\'un envoi que le fichier n\'a pas encore : {n} destinataires atteints ou peut-être atteints, qui comptent comme déjà envoyés et ne recevront pas le SMS deux fois.',
        );
    const answer = await askChoice({
      title: tr('Récupérer une campagne ?'),
      warning: true,
      text,
      buttons: [
        { id: 'recover', label: tr('Récupérer'), primary: true },
        { id: 'discard', label: tr('Supprimer cette copie'), danger: true },
        { id: 'later', label: tr('Plus tard') },
      ],
      focus: 'later',
    });
    if (answer === 'recover') {
      const recovered = await h.runBusy(tr('Récupération…'), () => docApi.recover(orphan.id));
      if (!recovered) continue;
      h.resetForDocument(recovered.value);
      h.showToast(tr('« {name} » récupérée : enregistrez-la pour conserver ces modifications.', { name: recovered.value.fileName }), true);
      return true;
    }
    if (answer === 'discard') {
      try {
        await docApi.discardOrphan(orphan.id);
      } catch (e) {
        h.reportError(e);
      }
    }
  }
  return false;
}
