// The start-up sequence the main shell runs once: recovery, launch files, the start-up option, the
// welcome notice and the update check.
import { docApi, legacyStatus } from '../foundation/bridge/operations';
import { loadOptions, type AppOptions } from '../foundation/settings';
import { legacyNoticeDrawn } from './LegacyNotice';
import { newCampaign, offerRecovery, openCampaign, type LifecycleHost } from './lifecycle';
import { takeLaunchFiles } from './session';

export interface StartupHost extends LifecycleHost {
  showLegacyNotice: () => void;
  // The silent update check; absent until the application can update itself.
  checkUpdates?: () => void;
}

export async function startupSequence(h: StartupHost): Promise<void> {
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
