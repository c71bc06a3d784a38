// The start-up sequence the main shell runs once: recovery, launch files, the start-up option, the
// welcome notice and the update check.
import { docApi, legacyStatus } from '../foundation/bridge/operations';
import type { DocInfo } from '../foundation/bridge/records';
import { tr } from '../foundation/i18n';
import { loadOptions, type AppOptions } from '../foundation/settings';
import { legacyNoticeDrawn } from './LegacyNotice';
import { newCampaign, offerRecovery, openCampaign, type LifecycleHost } from './lifecycle';
import { takeLaunchFiles } from './session';

// The window loads the page with this query when the page's process died (src/shell/window.h): the back end
// still holds the campaign as it was, unsaved changes included.
const RESTARTED = 'restarted';

// Whether this load follows the death of the page's process; the mark is taken once, so that a later start of
// the shell in the same page (after signing in again) starts as usual.
export function takeRestartMark(): boolean {
  const url = new URL(window.location.href);
  if (!url.searchParams.has(RESTARTED)) return false;
  url.searchParams.delete(RESTARTED);
  window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
  return true;
}

// The campaign the back end holds is taken up where it was; the recovery, the notices and the update check
// already ran at this run's start. Answers false when no campaign is open, for the usual start.
async function resumeCampaign(h: StartupHost): Promise<boolean> {
  let info: DocInfo;
  try {
    info = await docApi.info();
  } catch {
    return false;
  }
  h.resetForDocument(info);
  h.showToast(
    tr("La page de Tolvix s'est arrêtée et a été rechargée : la campagne « {name} » est reprise telle que vous l'aviez laissée.", {
      name: info.fileName,
    }),
    true,
  );
  // A file handed over while the page was gone.
  const launched = await takeLaunchFiles().catch(() => [] as string[]);
  if (launched[0]) await openCampaign(h, launched[0]);
  return true;
}

export interface StartupHost extends LifecycleHost {
  showLegacyNotice: () => void;
  // The silent update check; absent until the application can update itself.
  checkUpdates?: () => void;
}

export async function startupSequence(h: StartupHost): Promise<void> {
  if (takeRestartMark() && (await resumeCampaign(h))) return;
  let launchPath: string | undefined;
  try {
    launchPath = (await takeLaunchFiles())[0];
  } catch {
    launchPath = undefined;
  }
  let options: AppOptions | null = null;
  try {
    options = (await loadOptions()).options;
  } catch {
    options = null;
  }
  const startUpdateCheck = () => {
    if (options?.checkUpdates !== false) h.checkUpdates?.();
  };

  if (await offerRecovery(h)) {
    if (launchPath) await openCampaign(h, launchPath);
    startUpdateCheck();
    return;
  }

  if (launchPath) {
    await newCampaign(h);
    await openCampaign(h, launchPath);
  } else if (options?.startup === 'last') {
    let recents: { path: string; exists: boolean }[] = [];
    try {
      const answer = await docApi.recents();
      recents = Array.isArray(answer) ? answer : [];
    } catch {
      recents = [];
    }
    const last = recents.find((r) => r.exists);
    if (!last || !(await openCampaign(h, last.path))) await newCampaign(h);
  } else {
    const created = await newCampaign(h);
    if (created && (options?.startup === undefined || options.startup === 'home')) h.showHome();
  }

  if (!legacyNoticeDrawn()) {
    try {
      if ((await legacyStatus())?.notice) h.showLegacyNotice();
    } catch {
      // No notice then.
    }
  }
  startUpdateCheck();
}
