// The page once a session exists: the open campaign's summary, ribbon, home screen or workspace, status bar,
// toasts and notifications, the shortcuts, the title and the close button. Its services reach the screens through
// ShellContext; the screens themselves come from the registry.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText, insideApp, invokeCommand, listenEvent } from '../foundation/bridge';
import { docApi, legacyStatus, listsApi, listsKeyFor, sendApi } from '../foundation/bridge/operations';
import type { DocInfo } from '../foundation/bridge/records';
import { DialogHost, handFocusTo } from '../foundation/dialogs';
import { openAccountPage, openExternal, setWindowTitle } from '../foundation/files';
import { tr } from '../foundation/i18n';
import { defaultView, emptyFinder, type ResultFilter } from '../foundation/labels';
import { isMac } from '../widgets/commands';
import { Spinner } from '../widgets/Spinner';
import { useCommandKeys } from '../widgets/useCommandKeys';
import { Backstage } from './Backstage';
import { shellCommands } from './commands';
import { ShellContext } from './context';
import { creditState } from './credit';
import { importToast } from './importToast';
import { LegacyNotice } from './LegacyNotice';
import {
  closeCampaign,
  confirmUnsaved,
  goHome,
  newCampaign,
  openCampaign,
  openWithDialog,
  saveCampaign,
  sendingInProgress,
  type ConversionResult,
} from './lifecycle';
import { NotificationCenter } from './NotificationCenter';
import { addNotification, loadNotifications, loadSeen, saveNotifications, saveSeen, type ShellNotification } from './notifications';
import {
  backEnd,
  blocklistParts,
  focusKeys,
  checklistParts,
  dialogs,
  homeScreen,
  pages,
  type DialogKind,
  type Done,
  type ImportReport,
  type OpenDialog,
  type PageId,
  type ShellApi,
  type ToastOptions,
} from './registry';
import { Ribbon, type RibbonTab } from './Ribbon';
import { takeLaunchFiles, type Session } from './session';
import { startupSequence, type StartupHost } from './startup';
import { StatusBar } from './StatusBar';
import { StepNavigation } from './StepNavigation';
import { bannerPoints, stepBadges, windowTitle, type CheckedPoints, type Steps } from './steps';
import { faqUrl } from './support';
import { Toast, type ToastState } from './Toast';
import { checkForUpdate, rollbackToOld, type UpdateHost } from './updates';
import { useAccountPolls } from './useAccountPolls';

export interface MainShellProps {
  session: Session;
  onLogout: () => void;
  onSwitchAccount: () => void;
}

const toastDelay = 3800;
const longToastDelay = 8000;
const stepsDelay = 600;

const pageIds: readonly string[] = ['recipients', 'message', 'checklist', 'send', 'results'];
const isPageId = (id: string): id is PageId => pageIds.includes(id);

const pageFixes: Record<PageId, string[]> = {
  recipients: ['recipients'],
  message: ['message'],
  send: ['send', 'test'],
  checklist: [],
  results: [],
};

export function MainShell({ session, onLogout, onSwitchAccount }: MainShellProps) {
  const { profile } = session;
  const accountKey = useMemo(() => listsKeyFor(profile.technicalId), [profile.technicalId]);

  const [info, setInfo] = useState<DocInfo | null>(null);
  const [version, setVersion] = useState(0);
  const [workspaceKey, setWorkspaceKey] = useState(0);
  const [page, setPage] = useState<PageId>('recipients');
  const [tab, setTab] = useState<RibbonTab>('home');
  const [homeShown, setHomeShown] = useState(false);
  const [backstageOpen, setBackstageOpen] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [toast, setToast] = useState<ToastState | null>(null);
  const [steps, setSteps] = useState<Steps | null>(null);
  const [checked, setChecked] = useState<CheckedPoints | null>(null);
  const [hiddenBanners, setHiddenBanners] = useState<Partial<Record<PageId, string>>>({});
  const [notifications, setNotifications] = useState<ShellNotification[]>(() => loadNotifications(profile.technicalId));
  const [seen, setSeen] = useState(() => loadSeen(profile.technicalId));
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [rollbackOffered, setRollbackOffered] = useState(false);
  const [noticeShown, setNoticeShown] = useState(false);

  const infoRef = useRef<DocInfo | null>(null);
  const flushRef = useRef<(() => Promise<void>) | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const toastSeq = useRef(0);
  const started = useRef(false);
  // Raised with each campaign the shell shows, so that a late answer can tell it was asked for another.
  const campaignSeq = useRef(0);

  const showToast = useCallback((text: string, long = false, options: ToastOptions = {}) => {
    const level = options.level ?? 'info';
    setToast({ key: ++toastSeq.current, text, long, level });
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), long ? longToastDelay : toastDelay);
    setNotifications((list) =>
      addNotification(list, {
        text,
        level,
        important: long || level === 'error',
        campaign: infoRef.current?.fileName ?? null,
        action: options.action ?? null,
      }),
    );
  }, []);

  const reportError = useCallback((failure: unknown) => showToast(errorText(failure), true, { level: 'error' }), [showToast]);

  const applyInfo = useCallback(
    (next: DocInfo) => {
      infoRef.current = next;
      setInfo(next);
      setVersion((v) => v + 1);
      if (next.warning) showToast(next.warning, true);
    },
    [showToast],
  );

  const applyBlocklistsToCampaign = useCallback(async () => {
    const asked = campaignSeq.current;
    try {
      const r = await listsApi.applyToDoc(accountKey);
      // The answer tells of the campaign open when the back end ran it: one opened meanwhile keeps its own
      // summary unless the answer names that very file.
      const current = asked === campaignSeq.current || (r?.info?.path != null && r.info.path === infoRef.current?.path);
      if (r?.changed && r.info && current) applyInfo(r.info);
    } catch {
      // The marks come back with the next synchronisation.
    }
  }, [accountKey, applyInfo]);

  const resetForDocument = useCallback(
    (next: DocInfo) => {
      campaignSeq.current += 1;
      applyInfo(next);
      setWorkspaceKey((k) => k + 1);
      setHiddenBanners({});
      setSteps(null);
      setHomeShown(false);
      setPage('recipients');
      setBackstageOpen(false);
      void applyBlocklistsToCampaign();
    },
    [applyInfo, applyBlocklistsToCampaign],
  );

  const runBusy = useCallback(
    async <T,>(text: string, step: () => Promise<T>): Promise<Done<T> | null> => {
      setBusy(text);
      try {
        return { value: await step() };
      } catch (e) {
        reportError(e);
        return null;
      } finally {
        setBusy(null);
      }
    },
    [reportError],
  );

  const openDialog = useCallback((kind: DialogKind, params?: Record<string, unknown>) => setDialog({ kind, params }), []);
  const offer = (kind: Exclude<DialogKind, 'network'>, params?: Record<string, unknown>) =>
    dialogs[kind] ? () => openDialog(kind, params) : undefined;

  const { user, userError, blocklists, setBlocklists, refreshUser, pollAfterSend } = useAccountPolls(accountKey, applyBlocklistsToCampaign);

  const homeShownRef = useRef(homeShown);
  homeShownRef.current = homeShown;

  const host: StartupHost & UpdateHost = useMemo(
    () => ({
      info: () => infoRef.current,
      runBusy,
      resetForDocument,
      applyInfo,
      showToast,
      reportError,
      flush: async () => {
        await flushRef.current?.();
      },
      accountKey,
      showHome: () => setHomeShown(true),
      closeBackstage: () => setBackstageOpen(false),
      showConversion: (result: ConversionResult) => {
        if (dialogs.conversion) openDialog('conversion', { ...result });
      },
      showLegacyNotice: () => setNoticeShown(true),
      homeShown: () => homeShownRef.current,
    }),
    [runBusy, resetForDocument, applyInfo, showToast, reportError, accountKey, openDialog],
  );

  // The screen on show stores its pending edit before it goes; a refused edit keeps it on screen with the error.
  const showPage = useCallback(
    (next: PageId) => {
      const go = () => {
        setPage(next);
        setHomeShown(false);
      };
      const flush = flushRef.current;
      if (!flush) return go();
      flush().then(go, reportError);
    },
    [reportError],
  );

  const viewKeepingSort = () => {
    const view = infoRef.current?.view;
    return { ...defaultView, sortBy: view?.sortBy ?? null, sortAsc: view?.sortAsc ?? true };
  };

  const handleFix = useCallback(
    async (action: string) => {
      if (action.startsWith('page:')) {
        const target = action.slice(5);
        if (isPageId(target)) showPage(target);
        return;
      }
      if (action.startsWith('show:')) {
        const key = action.slice(5);
        const target = checklistParts.showTargets?.(key) ?? null;
        if (target) showPage(target);
        checklistParts.showElement?.(key);
        return;
      }
      switch (action) {
        case 'message':
          return showPage('message');
        case 'send':
        case 'test':
          return showPage('send');
        case 'recipients':
          return showPage('recipients');
        case 'invalid':
          try {
            applyInfo(await docApi.setView({ ...viewKeepingSort(), state: 'invalid' }));
          } catch (e) {
            reportError(e);
          }
          return showPage('recipients');
        case 'senders':
          if (dialogs.senders) openDialog('senders');
          return;
        case 'credits':
          return openAccountPage('product').catch((e: unknown) => showToast(errorText(e), true));
      }
    },
    [applyInfo, openDialog, reportError, showPage, showToast],
  );

  const showResultsInList = useCallback(
    async (segment: ResultFilter, sending: number | null) => {
      try {
        applyInfo(await docApi.setView({ ...viewKeepingSort(), finder: { ...emptyFinder, results: { segment, sending } } }));
        setWorkspaceKey((k) => k + 1);
        showPage('recipients');
      } catch (e) {
        reportError(e);
      }
    },
    [applyInfo, reportError, showPage],
  );

  const onImported = useCallback(
    (next: DocInfo, report: ImportReport) => {
      setDialog(null);
      applyInfo(next);
      void applyBlocklistsToCampaign();
      showPage('recipients');
      handFocusTo(focusKeys.step('message'));
      const { text, action } = importToast(report);
      showToast(text, true, { action });
    },
    [applyInfo, applyBlocklistsToCampaign, showPage, showToast],
  );

  // Quitting, signing out and switching accounts share the checks before the campaign is let go.
  const releaseCampaign = useCallback(async () => {
    if (await sendingInProgress(host)) return false;
    if (!(await confirmUnsaved(host))) return false;
    return closeCampaign(host);
  }, [host]);

  const quitApp = useCallback(async () => {
    if (!insideApp()) return showToast(tr('Dans le navigateur, fermez simplement l\'onglet.'));
    if (!(await releaseCampaign())) return;
    await invokeCommand('window:destroy').catch(reportError);
  }, [releaseCampaign, reportError, showToast]);

  const leave = useCallback(
    async (switchAccount: boolean) => {
      if (!(await releaseCampaign())) return;
      if (switchAccount) onSwitchAccount();
      else onLogout();
    },
    [onLogout, onSwitchAccount, releaseCampaign],
  );

  const openFaq = useCallback(() => openExternal(faqUrl()).catch((e: unknown) => showToast(errorText(e), true)), [showToast]);
  const openProduct = useCallback(() => openAccountPage('product').catch((e: unknown) => showToast(errorText(e), true)), [showToast]);

  // Start-up: the sequence once, the polls for the shell's life.
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void startupSequence({ ...host, checkUpdates: backEnd.updateCheck ? () => void checkForUpdate(host, false) : undefined });
  }, [host]);

  useEffect(() => {
    let live = true;
    legacyStatus().then(
      (s) => live && setRollbackOffered(Boolean(s?.rollback)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!info) return;
    let live = true;
    const timer = setTimeout(() => {
      sendApi.steps().then(
        (r) => live && setSteps(r as Steps),
        () => live && setSteps(null),
      );
    }, stepsDelay);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [info]);

  const title = windowTitle(info);
  useEffect(() => {
    document.title = title;
    if (insideApp()) setWindowTitle(title).catch(() => {});
  }, [title]);
  useEffect(
    () => () => {
      document.title = 'Tolvix';
      if (insideApp()) setWindowTitle('Tolvix').catch(() => {});
      clearTimeout(toastTimer.current);
    },
    [],
  );

  useEffect(() => saveNotifications(profile.technicalId, notifications), [notifications, profile.technicalId]);

  // The window's close button and the files of a later launch.
  const latest = useRef({ quitApp, host });
  latest.current = { quitApp, host };
  useEffect(() => {
    const stopClose = listenEvent('close-requested', () => void latest.current.quitApp());
    // Only the first file of a hand-over is opened; the back end has already brought the window forward.
    const stopLaunch = listenEvent('launch-files', async () => {
      const files = await takeLaunchFiles().catch(() => [] as string[]);
      if (files[0]) await openCampaign(latest.current.host, files[0]);
    });
    return () => {
      stopClose();
      stopLaunch();
    };
  }, []);

  // The shell's keys, ribbon buttons and backstage commands read this table; the page's one key handler reads it
  // before the table of the screen on show.
  const mac = isMac();
  const commands = shellCommands({
    homeShown,
    backstageOpen,
    newCampaign: () => void newCampaign(host).then((done) => done && handFocusTo(focusKeys.import)),
    open: () => void openWithDialog(host),
    save: (asNew) => void saveCampaign(host, asNew),
    faq: () => void openFaq(),
    closeBackstage: () => setBackstageOpen(false),
  });
  useCommandKeys(Object.values(commands));

  const notificationCenter = (
    <NotificationCenter
      notifications={notifications}
      seen={seen}
      campaign={info?.fileName ?? null}
      onOpened={() => {
        const now = new Date().toISOString();
        setSeen(now);
        saveSeen(profile.technicalId, now);
      }}
      onClear={() => setNotifications([])}
      onAction={(fix) => void handleFix(fix)}
    />
  );

  const legacyNotice = noticeShown ? (
    <LegacyNotice onOpenDialog={() => void openWithDialog(host)} onToast={showToast} onClose={() => setNoticeShown(false)} />
  ) : null;

  if (!info) {
    return (
      <div className="shell shell-preparing">
        <div className="preparing" role="status">
          <Spinner size={22} />
          <span>{busy ?? tr('Préparation de la campagne…')}</span>
        </div>
        <Toast toast={toast} />
        <DialogHost />
      </div>
    );
  }

  const credit = creditState(user);
  const badges = stepBadges(info, steps, checked);
  const accountName = profile.onBehalfOf || profile.accountName || user?.CompanyName || null;
  const api: ShellApi = {
    session,
    info,
    version,
    listsKey: accountKey,
    credit,
    accountName,
    blocklists,
    onBlocklistStatus: setBlocklists,
    runBusy,
    openDialog,
    onNewCampaign: () => {
      setHomeShown(false);
      handFocusTo(focusKeys.import);
    },
    onOpenCampaign: (path) => void (path === undefined ? openWithDialog(host) : openCampaign(host, path)),
    onAllRecents: () => setBackstageOpen(true),
    onToast: showToast,
    reportError,
    onInfo: applyInfo,
    onFix: (action) => void handleFix(action),
    onChecklist: (items) => setChecked({ info, items }),
    onImport: () => {
      if (dialogs.import) openDialog('import');
    },
    onImported,
    onPreview: (index) => {
      if (dialogs.preview) openDialog('preview', { index });
    },
    onSenders: () => {
      if (dialogs.senders) openDialog('senders');
    },
    onShowInList: (segment, sending) => void showResultsInList(segment, sending),
    onListAction:
      backEnd.blocklistEdit && blocklistParts.change
        ? (kind, add, target) => void blocklistParts.change?.(api, kind, add, target)
        : undefined,
    onSent: pollAfterSend,
    onBlocklistsChanged: () => void applyBlocklistsToCampaign(),
    refreshUser,
    flushRef,
    onCheckUpdate: () => void checkForUpdate(host, true),
    onRollback: () => void rollbackToOld(host),
  };
  const Page = pages[page];
  const Dialog = dialog && dialog.kind !== 'network' ? dialogs[dialog.kind] : undefined;
  const points = bannerPoints(page, info, steps);
  const pointIds = points?.map((p) => p.id).join(',') ?? '';
  const Banner = checklistParts.StepBanner;
  const Home = homeScreen.Component;

  return (
    <ShellContext.Provider value={api}>
      <div className="shell">
        <Ribbon
          tab={tab}
          onTab={setTab}
          onFile={() => setBackstageOpen(true)}
          homeShown={homeShown}
          userLabel={profile.onBehalfOf || profile.email}
          credit={credit}
          userError={userError}
          rollbackOffered={rollbackOffered}
          notifications={notificationCenter}
          commands={commands}
          mac={mac}
          actions={{
            preview: dialogs.preview ? () => openDialog('preview', { index: 0 }) : undefined,
            accountPage: () => void openProduct(),
            options: offer('settings', { tab: 'general' }),
            network: offer('settings', { tab: 'connection' }),
            credit: offer('credit'),
            senders: offer('senders'),
            scheduled: offer('scheduled'),
            history: offer('history'),
            blacklist: offer('blocklists', { kind: 'blacklist' }),
            bouncelist: offer('blocklists', { kind: 'bouncelist' }),
            switchAccount: () => void leave(true),
            signOut: () => void leave(false),
            support: offer('support'),
            about: offer('about'),
            rollback: offer('rollback'),
          }}
        />
        <div className="workarea">
          {homeShown ? (
            Home ? <Home /> : null
          ) : (
            <>
              <StepNavigation page={page} badges={badges} onShow={showPage} />
              <main className="content" key={workspaceKey}>
                {Banner && points && points.length > 0 && hiddenBanners[page] !== pointIds ? (
                  <Banner
                    points={points}
                    ownFixes={pageFixes[page]}
                    onFix={(action) => void handleFix(action)}
                    onClose={() => setHiddenBanners((h) => ({ ...h, [page]: pointIds }))}
                  />
                ) : null}
                {Page ? <Page /> : null}
              </main>
            </>
          )}
        </div>
        <StatusBar
          info={info}
          busy={busy}
          blocklists={blocklists}
          credit={credit}
          companyName={user?.CompanyName ?? null}
          userKnown={user !== null}
          userError={userError}
          accountBuilt={backEnd.account}
          onBlocklists={() => {
            if (dialogs.blocklists) openDialog('blocklists', { kind: 'blacklist' });
          }}
          onCredit={() => void openProduct()}
        />
        {backstageOpen ? (
          <Backstage
            session={session}
            currentPath={info.path}
            commands={commands}
            mac={mac}
            onHome={() => void goHome(host)}
            onSave={() => saveCampaign(host, false)}
            onSaveAs={() => saveCampaign(host, true)}
            onOpenPath={(path) => void openCampaign(host, path)}
            onSignOut={() => void leave(false)}
            onQuit={() => void quitApp()}
            reportError={reportError}
          />
        ) : null}
        {Dialog && dialog ? <Dialog params={dialog.params ?? {}} onClose={() => setDialog(null)} /> : null}
        {legacyNotice}
        <Toast toast={toast} />
        <DialogHost />
      </div>
    </ShellContext.Provider>
  );
}
