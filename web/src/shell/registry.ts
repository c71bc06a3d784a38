// The screens and dialogs the shell mounts. Each screen fills its slot in the tables below from its own index,
// and app/contributions imports every screen once: the shell shows a page, and offers the ribbon button of a
// dialog, only once its component is here, and never imports a screen itself.
import type { ComponentType, MutableRefObject } from 'react';
import { tr } from '../foundation/i18n';
import type { DocInfo, ListStatus, Target } from '../foundation/bridge/records';
import type { BlocklistKind, ResultFilter } from '../foundation/labels';
import type { CreditState } from './credit';
import type { Session } from './session';

// What a busy step gave back once it ended without a failure.
export interface Done<T> {
  value: T;
}

export type PageId = 'recipients' | 'message' | 'checklist' | 'send' | 'results';

export interface ToastOptions {
  level?: 'info' | 'error';
  action?: { label: string; fix: string } | null;
}

export interface ImportReport {
  added: number;
  invalid: number;
  duplicate: number;
  zeroAdded: number;
  newColumns: string[];
}

// What every screen and dialog may ask of the shell, handed down by ShellContext (useShell()).
export interface ShellApi {
  session: Session;
  info: DocInfo;
  version: number;
  listsKey: string;
  credit: CreditState;
  // The account's name as the home screen greets it, null while none is known.
  accountName: string | null;
  // The blocklists' last known counts, null until the first answer.
  blocklists: ListStatus[] | null;
  onBlocklistStatus: (status: ListStatus[]) => void;
  // Runs a step with the status bar's busy text; a failure is reported and gives null.
  runBusy: <T>(text: string, step: () => Promise<T>) => Promise<Done<T> | null>;
  openDialog: (kind: Exclude<DialogKind, 'network'>, params?: Record<string, unknown>) => void;
  // The home screen's ways into a campaign: a new one, the open dialog or a path, and every recent in the backstage.
  onNewCampaign: () => void;
  onOpenCampaign: (path?: string) => void;
  onAllRecents: () => void;
  onToast: (text: string, long?: boolean, options?: ToastOptions) => void;
  reportError: (failure: unknown) => void;
  onInfo: (info: DocInfo) => void;
  onFix: (action: string) => void;
  // The items of a check list just run for the summary shown, so that the navigation counts what it found.
  onChecklist: (items: { status: string; summary: string }[]) => void;
  onImport: () => void;
  onImported: (info: DocInfo, report: ImportReport) => void;
  onPreview: (index: number) => void;
  onSenders: () => void;
  // The recipients of one group's results segment, in the recipients screen.
  onShowInList: (segment: ResultFilter, sending: number | null) => void;
  // Absent until the blocklists can be changed.
  onListAction?: (kind: BlocklistKind, add: boolean, target: Target) => void;
  onSent: () => void;
  onBlocklistsChanged: () => void;
  refreshUser: () => void;
  flushRef: MutableRefObject<(() => Promise<void>) | null>;
  // The interactive update check with its offer and installation; the return to the previous generation.
  onCheckUpdate?: () => void;
  onRollback?: () => void;
}

export type DialogKind =
  | 'settings'
  | 'network'
  | 'support'
  | 'about'
  | 'rollback'
  | 'senders'
  | 'credit'
  | 'history'
  | 'scheduled'
  | 'blocklists'
  | 'import'
  | 'preview'
  | 'conversion';

export interface OpenDialog {
  kind: DialogKind;
  params?: Record<string, unknown>;
}

export interface DialogProps {
  params: Record<string, unknown>;
  onClose: () => void;
}

// The network dialog is also offered before sign-in, with no shell around it.
export interface NetworkDialogProps {
  onClose: () => void;
}

// Pages and dialogs read the shell through useShell().
// The controls a finished step hands the focus to (foundation/dialogs/focusHandOff): the import of a new campaign,
// the real send after a test, each step of the navigation, the import wizard's step shown and what follows a network
// diagnosis.
export const focusKeys = {
  import: 'recipients:import',
  send: 'send:main',
  step: (id: PageId) => `step:${id}`,
  importStep: 'import:step',
  diagnosis: 'settings:diagnosis',
};

export const pages: Partial<Record<PageId, ComponentType>> = {};
// What the shell shows in place of the workspace when no campaign is being worked on.
export const homeScreen: { Component?: ComponentType } = {};
export const dialogs: Partial<Record<Exclude<DialogKind, 'network'>, ComponentType<DialogProps>>> = {};
export const standalone: { network?: ComponentType<NetworkDialogProps> } = {};

export interface StepBannerProps {
  points: { id: string; status: string; summary: string; fix?: string | null; show?: string | null }[];
  // The fix actions the page shown answers itself, so that the banner offers no link to it.
  ownFixes: string[];
  onFix: (action: string) => void;
  onClose: () => void;
}

// The check list's pieces the shell uses: its banner above a page and the show markers of its fix keys.
export const checklistParts: {
  StepBanner?: ComponentType<StepBannerProps>;
  showTargets?: (key: string) => PageId | null;
  showElement?: (key: string) => void;
  // Runs the pre-send check list and shows its dialog when it has points; true when the sending may go on. The
  // dialog's fix actions go to onFix.
  confirmSend?: (scheduledAt: string | null, onFix: (action: string) => void) => Promise<boolean>;
} = {};

// Adding or removing numbers in an account blocklist, with its questions and its outcome.
export const blocklistParts: {
  change?: (shell: ShellApi, kind: BlocklistKind, add: boolean, target: Target) => Promise<void>;
} = {};

// Back-end work the page already has controls for but that is not built yet. While an entry is false nothing calls
// it, and every control that needs it is disabled with notBuiltTitle(); its work sets the entry when it lands.
export const backEnd = {
  // The account's user record and scheduled sendings: the service light, the credit, the home screen's card.
  account: true,
  // Adding and removing numbers in the account's blocklists.
  blocklistEdit: true,
  // Test numbers, kept with the sending settings.
  testNumbers: true,
  // Imported lists that stay linked to their source.
  linkedSources: true,
  // Converting a campaign of the previous version.
  legacyConversion: false,
  // The service's cost of a sending: the estimate of the send screen and the cost asked before a sending.
  sendingCost: true,
  // Cancelling the batches of a sending that are still to come.
  scheduledCancel: true,
  // The update check at start-up, which the settings' check box switches.
  updateCheck: true,
  // The account's contact lists offered for an import (api_lists); reading a chosen list is built.
  accountLists: true,
};

// The one way the page says that a control's work is not there yet: a screen or dialog not in the tables above,
// or back-end work not built.
export function notBuiltTitle(): string {
  return tr('Pas encore disponible dans cette version.');
}
