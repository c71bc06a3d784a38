// The records the page exchanges with the document operations, as far as the page reads them.
import type { Field, Rule, ViewSpec } from '../labels';

export type { Field, Rule, ViewSpec };

export interface ColumnRec {
  id: number;
  label: string;
  mergeKey: string;
  position: number;
  width: number | null;
}

export interface Message {
  sender: string | null;
  text: string;
  encoding: 'auto' | 'gsm' | 'unicode';
  strategy: 'commercial' | 'notification';
  allowReply: boolean;
  vocalization: boolean;
}

// The SMS count of a text: its alphabet, its length in that alphabet, its parts and what would make it shorter.
export interface SmsAnalysis {
  encoding: 'gsm' | 'unicode';
  chars: number;
  parts: number;
  perSms: number;
  perPart: number;
  // [character, its GSM replacement], one per character the GSM alphabet lacks but can replace.
  substitutions: [string, string][];
  nonGsm: string[];
  recommendAuto: boolean;
  remaining: number;
  lastPart: number;
  gsmParts: number | null;
}

// A computed merge field: the first text for the recipients that meet the rules, the second for the others.
export interface MergeFunction {
  name: string;
  rules: Rule[];
  any: boolean;
  ifTrue: string;
  ifFalse: string;
  // The condition of a function converted from the previous version that the rules could not express.
  legacyCondition?: string | null;
}

export interface MessagePreview {
  index: number;
  total: number;
  rowId: number;
  phone: string;
  msisdn: string;
  country: string;
  state: string;
  sender: string;
  text: string;
  analysis: SmsAnalysis;
  unknown: string[];
  // The number as every screen shows it, written by the back end.
  display: string;
}

export interface Counts {
  total: number;
  ok: number;
  invalid: number;
  duplicate: number;
  blacklist: number;
  bouncelist: number;
  filtered: number;
}

// The sending screen's state, as send_state answers it and as the operations that change it return it under `send`.
export interface Filters {
  limit: number | null;
  rules: Rule[];
  any: boolean;
  allowDuplicates: boolean;
  colors: number[];
  colorNone: boolean;
}

export interface Selection {
  selected: number;
  invalid: number;
  duplicate: number;
  blocked: number;
  filtered: number;
  alreadySent: number;
  byColor: number;
  byRules: number;
  byLimit: number;
  landlines: number;
  territories: Record<string, number>;
}

export interface Batches {
  enabled: boolean;
  size: number;
  intervalMinutes: number;
}

export type SendingKind = 'test' | 'real' | 'legacy';
export type SendingStatus = 'pending' | 'scheduled' | 'sent' | 'error' | 'empty' | 'cancelled';

export interface SendingRow {
  id: number;
  groupId: number;
  kind: SendingKind;
  campaignName: string;
  requestedAt: string | null;
  scheduledFor: string | null;
  status: SendingStatus;
  nbRequested: number;
  nbOk: number;
  nbFiltered: number;
  nbInvalid: number;
  totalCost: number;
  error: string | null;
  batchIndex: number | null;
  batchCount: number | null;
}

export interface SendState {
  filters: Filters;
  selection: Selection;
  blockers: string[];
  testNumbers: string[];
  sendings: SendingRow[];
  batches: Batches;
  // Once: what sendings of another copy, taken in from the file, made count as sent.
  takenIn?: string | null;
}

export interface PlannedBatch {
  count: number;
  at?: string;
}

export interface BatchPlan {
  slots: PlannedBatch[];
  error: string | null;
}

export interface SendOutcome {
  ok: number;
  filtered: number;
  invalid: number;
  cost: number;
  batches: number;
  // The time of the last batch of a batched sending.
  last: string | null;
  scheduled: string | null;
  error: string | null;
  saveError: string | null;
}

export interface SendProgress {
  test: boolean;
  scheduled: boolean;
  phase: 'prepare' | 'send' | 'finish';
  done: number;
  total: number;
  ok: number;
  batch: number;
  batches: number;
}

// The service's own cost of a sending; amounts may come as decimal texts with a comma.
export interface ApiCost {
  insufficientCredits: boolean;
  totalCost: number | string;
  credits: number | string;
  ok: number;
  filtered: number;
  invalid: number;
}

// The desktop's estimate of a sending, from the account's price list (cost_estimate).
export interface DestinationCost {
  prefix: string;
  country: string;
  recipients: number;
  sms: number;
  cost: number;
}

export interface CostEstimate {
  recipients: number;
  notCovered: number;
  notCoveredCountries: string[];
  sms: number;
  cost: number;
  minParts: number;
  maxParts: number;
  unicode: number;
  tooLong: number;
  byDestination: DestinationCost[];
}

export interface CostEstimateReply {
  estimate: CostEstimate;
  credits: number | string | null;
  creditsValidBefore: string | null;
}

export interface DocInfo {
  fileName: string;
  path: string | null;
  suggestedPath: string | null;
  dirty: boolean;
  columns: ColumnRec[];
  counts: Counts;
  viewLen: number;
  view: ViewSpec;
  message: Message;
  highlightLabels: Record<string, string>;
  warning: string | null;
  undo: string | null;
  redo: string | null;
  hasSendings: boolean;
  listSource: Record<string, unknown> | null;
  functions: string[];
  dateFields: string[];
}

export type Target = { kind: 'ids'; ids: number[] } | { kind: 'view' } | { kind: 'all' };

export interface RecentFile {
  path: string;
  fileName: string;
  folder: string;
  exists: boolean;
  openedAt: string;
}

export interface RecentSummary {
  path: string;
  recipients: number;
  nextScheduled: string | null;
  lastSent: string | null;
  modifiedAt: string | null;
  hasMessage: boolean;
}

export interface Orphan {
  id: string;
  fileName: string;
  rows: number;
  modifiedAt: string;
  // Recipients its sends reached, or may have reached, whose outcome the campaign's file lacks.
  sent: number;
}

export interface RowsResult {
  info: DocInfo;
  ids: number[];
  index: number | null;
}

export interface RecipientRow {
  id: number;
  phone: string;
  state: string;
  highlight: number | null;
  msisdn: string;
  sentAt: string | null;
  sentMarkedAt: string | null;
  country: string;
  problem: string | null;
  values: string[];
  display: string;
}

export interface AppInfo {
  version: string;
  build: string;
  os: string;
  webview: string | null;
  dataDir: string;
  logDir: string | null;
  userAgent: string;
}

export interface Rate {
  Country: string;
  CountryCode: string;
  Cost: number;
}

export interface AccountUser {
  Credits: number;
  CreditsValidBefore: string | null;
  CompanyName: string;
  Rates: Rate[];
  [key: string]: unknown;
}

export interface Senders {
  ok: string[];
  pending: string[];
  blocked: string[];
}

export interface ScheduledSending {
  SendingId: number | string;
  ScheduledDateTime: string;
  Campaign: string;
  Message: string;
  NbSMS: number;
  Cost: number;
}

export interface HistorySending {
  SendingId: number | string;
  SentOn: string | null;
  ScheduledDate: string | null;
  Source: string;
  Campaign: string;
  SampleMessage: string;
  Sender: string | null;
  TotalRecipients: number | string;
  TotalCost: number | string;
}

export interface ListStatus {
  kind: 'blacklist' | 'bouncelist';
  count: number;
  syncedAt: string | null;
  error: string | null;
}

export interface CheckRow {
  name: string;
  url: string;
  ok: boolean;
  ms: number | null;
  message: string;
}

export interface ResultCounts {
  sent: number;
  delivered: number;
  pending: number;
  failed: number;
  unknown: number;
  replies: number;
  repliers: number;
  cost: number;
}

// One group of real sendings: a sending split into batches is one group.
export interface ResultGroup {
  groupId: number;
  campaignName: string;
  requestedAt: string;
  scheduledFor: string | null;
  batches: number;
  statusesAt: string | null;
  counts: ResultCounts;
}

export interface StatusRow {
  rowId: number | null;
  phone: string;
  state: 'delivered' | 'pending' | 'failed' | 'unknown' | null;
  label: string | null;
  sentAt: string | null;
  updatedAt: string | null;
  firstValue: string;
  display: string;
}

export interface ReplyRow {
  rowId: number | null;
  fromNumber: string;
  message: string;
  receivedAt: string;
  firstValue: string;
  display: string;
}

export interface ResultsRefresh {
  info: DocInfo;
  groups: ResultGroup[];
  replies: number;
  statuses: number;
  batches: number;
}
