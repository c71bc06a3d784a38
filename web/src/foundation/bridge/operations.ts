// The page functions of the document operations: each sends its parameters under the operation's own keys.
import { signInConfig, updateManifestUrl } from '../constants';
import { compareServerDates } from '../format/dates';
import { parseDecimal } from '../format/numbers';
import { tr } from '../i18n';
import type { ViewSpec } from '../labels';
import { callOperation } from './index';
import type { OperationName } from './operationNames.generated';
import type {
  AccountUser,
  ApiCost,
  CostEstimateReply,
  AppInfo,
  BatchPlan,
  Batches,
  CheckRow,
  DocInfo,
  Field,
  Filters,
  HistorySending,
  ListStatus,
  MergeFunction,
  Message,
  MessagePreview,
  Orphan,
  RecentFile,
  RecentSummary,
  RecipientRow,
  ReplyRow,
  ResultGroup,
  ResultsRefresh,
  Rule,
  RowsResult,
  ScheduledSending,
  SendOutcome,
  SendProgress,
  SendState,
  Senders,
  SmsAnalysis,
  StatusRow,
  Target,
} from './records';

type Args = Record<string, unknown>;
// What the operations that change the sending settings answer.
export type SendChange = { info: DocInfo; send: SendState };
const op = <T = unknown>(cmd: OperationName, args: Args = {}) => callOperation<T>(cmd, args);

export const docApi = {
  create: (sender?: string | null) => op<DocInfo>('doc_new', { sender: sender ?? null }),
  open: (path: string) => op<DocInfo>('doc_open', { path }),
  // replace: yes to the question of a file that changed since this copy read or wrote it.
  save: (path?: string | null, replace = false) => op<DocInfo>('doc_save', { path: path ?? null, replace }),
  saveAs: (path: string) => op<{ info: DocInfo; cleared: boolean }>('doc_save_as', { path }),
  close: () => op('doc_close'),
  recentsSummary: (paths: string[]) => op<RecentSummary[]>('recents_summary', { paths }),
  importLegacy: (path: string) => op<{ info: DocInfo; report: unknown }>('legacy_import', { path }),
  info: () => op<DocInfo>('doc_info'),
  orphans: () => op<Orphan[]>('work_orphans'),
  recover: (id: string) => op<DocInfo>('work_recover', { id }),
  discardOrphan: (id: string) => op('work_discard', { id }),
  recents: () => op<RecentFile[]>('recents_list'),
  forgetRecent: (path: string) => op('recents_forget', { path }),
  setView: (spec: ViewSpec) => op<DocInfo>('view_set', { spec }),
  rows: (offset: number, limit: number) => op<RecipientRow[]>('view_rows', { offset, limit }),
  ids: (offset: number, limit: number) => op<number[]>('view_ids', { offset, limit }),
  countries: () => op<[string, number][]>('countries_list'),
  addRow: () => op<RowsResult>('row_add'),
  updateRow: (id: number, field: Field, value: string) => op<DocInfo>('row_update', { id, field, value }),
  deleteRows: (target: Target) => op<DocInfo>('rows_delete', { target }),
  duplicateRows: (target: Target) => op<RowsResult>('rows_duplicate', { target }),
  highlight: (target: Target, code: number | null) => op<DocInfo>('rows_highlight', { target, code }),
  purge: (stateName: string) => op<{ info: DocInfo; removed: number }>('rows_purge', { stateName }),
  setValue: (target: Target, column: number, value: string) =>
    op<{ info: DocInfo; changed: number }>('rows_set_value', { target, column, value }),
  setSent: (target: Target, sent: boolean) => op<{ info: DocInfo; changed: number }>('rows_set_sent', { target, sent }),
  replace: (target: Target, spec: Args, apply: boolean) =>
    op<{ report: { cells: number; rows: number }; info?: DocInfo }>('rows_replace', { target, spec, apply }),
  columnValues: (column: number) => op<string[]>('column_values', { column }),
  undo: () => op<{ label: string | null; info: DocInfo }>('undo'),
  redo: () => op<{ label: string | null; info: DocInfo }>('redo'),
  exportRows: (target: Target, spec: Args) =>
    op<{ path: string; rows: number; replacedChars: number }>('export_rows', { target, spec }),
  addColumn: (label: string) => op<DocInfo>('column_add', { label }),
  renameColumn: (id: number, label: string) => op<DocInfo>('column_rename', { id, label }),
  deleteColumn: (id: number) => op<DocInfo>('column_delete', { id }),
  reorderColumns: (order: number[]) => op<DocInfo>('columns_reorder', { order }),
  setColumnWidth: (id: number, width: number) => op<DocInfo>('column_width', { id, width }),
  setMessage: (message: Message) => op<DocInfo>('message_set', { message }),
  importPreview: (source: Args) => op('import_preview', { source }),
  apiLists: () => op('api_lists'),
  stageList: (listId: unknown) => op('import_stage_list', { listId }),
  connectorSaved: (connector: string) => op<Args | null>('connector_saved', { connector }),
  edealPopulations: (url: string, token: string | null, save: boolean) => op('edeal_populations', { url, token, save }),
  stageEdeal: (url: string, token: string | null, populationId: unknown, populationName: string) =>
    op('import_stage_edeal', { url, token, populationId, populationName }),
  stageAxonaut: (key: string | null, kinds: Args, save: boolean) => op('import_stage_axonaut', { key, kinds, save }),
  stageWooCommerce: (site: string, key: string | null, secret: string | null, options: Args, save: boolean) =>
    op('import_stage_woocommerce', { site, key, secret, options, save }),
  stagePrestashop: (shop: string, key: string | null, options: Args, save: boolean) =>
    op('import_stage_prestashop', { shop, key, options, save }),
  helloassoOrganizations: (clientId: string, secret: string | null, save: boolean) =>
    op('helloasso_organizations', { clientId, secret, save }),
  helloassoForms: (clientId: string, secret: string | null, org: string) => op('helloasso_forms', { clientId, secret, org }),
  stageHelloAsso: (clientId: string, secret: string | null, org: string, form: { formType: string; slug: string; title: string }) =>
    op('import_stage_helloasso', { clientId, secret, org, formType: form.formType, formSlug: form.slug, formTitle: form.title }),
  mysqlTables: (connection: Args, save: boolean) => op('mysql_tables', { connection, save }),
  stageMysql: (connection: Args, table: string | null, query: string | null) =>
    op('import_stage_mysql', { connection, table, query }),
  weezeventEvents: (apiKey: string | null, user: string, password: string | null, withClosed: boolean, save: boolean) =>
    op('weezevent_events', { apiKey, user, password, withClosed, save }),
  stageWeezevent: (apiKey: string | null, user: string, password: string | null, event: { id: unknown; name: string }) =>
    op('import_stage_weezevent', { apiKey, user, password, eventId: event.id, eventName: event.name }),
  importCommit: (source: Args, mapping: unknown[], link = false) => op('import_commit', { source, mapping, link }),
  importProgress: () => op('import_progress'),
};

export const sendApi = {
  state: () => op<SendState>('send_state'),
  steps: () => op('steps'),
  progress: () => op<SendProgress | null>('send_progress'),
  setFilters: (filters: Filters) => op<SendChange>('filters_set', { filters }),
  setTestNumbers: (phones: string[]) => op<SendChange>('test_numbers_set', { phones }),
  send: (mode: 'real' | 'test', scheduledAt?: string | null, account?: string | null) =>
    op<SendChange & { result: SendOutcome }>('send_campaign', { mode, scheduledAt: scheduledAt ?? null, account: account ?? null }),
  setBatches: (value: Batches) => op<DocInfo>('setting_set', { key: 'batches', value }),
  planBatches: (batches: Batches, total: number, scheduledAt: string | null) =>
    op<BatchPlan>('batches_plan', { batches, total, scheduledAt }),
  cancelScheduled: (group: number) =>
    op<SendChange & { cancelled: number; errors: string[] }>('scheduled_cancel', { group }),
  estimate: () => op<CostEstimateReply>('cost_estimate'),
  apiCost: (scheduledAt?: string | null) => op<ApiCost>('api_cost', { scheduledAt: scheduledAt ?? null }),
};

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const isRecord = (value: unknown): value is Args => value !== null && typeof value === 'object' && !Array.isArray(value);

export const accountApi = {
  async user(): Promise<AccountUser> {
    const user = (await op<Args>('api_user')) ?? {};
    const rates = list(user.Rates).map((rate) => ({ ...(rate as Args), Cost: parseDecimal((rate as Args).Cost) }));
    return { ...user, Credits: parseDecimal(user.Credits), Rates: rates } as AccountUser;
  },
  async senders(): Promise<Senders> {
    const r = await op<Args | null>('api_senders');
    const of = (key: string) => list(isRecord(r) ? r[key] : undefined) as string[];
    return { ok: of('OK'), pending: of('PENDING'), blocked: of('BLOCKED') };
  },
  addSender: (sender: string) => op('api_sender_add', { sender }),
  removeSender: (sender: string) => op('api_sender_remove', { sender }),
  async scheduled(): Promise<ScheduledSending[]> {
    const sendings = [...list(await op('api_scheduled'))] as ScheduledSending[];
    return sendings.sort((a, b) => compareServerDates(a?.ScheduledDateTime, b?.ScheduledDateTime));
  },
  cancelScheduled: (sendingIds: unknown[]) => op('api_scheduled_cancel', { sendingIds }),
  historyExport: (days: number, path: string) => op('api_history_export', { days, spec: { path, format: 'xlsx' } }),
  async history(days: number): Promise<HistorySending[]> {
    const r = await op<Args | null>('api_history', { days });
    const data = isRecord(r) ? r.data : undefined;
    if (Array.isArray(data)) return data as HistorySending[];
    return isRecord(data) ? [data as unknown as HistorySending] : [];
  },
};

export const assistApi = {
  shortenLinks: () => op<{ info: DocInfo; shortened: [string, string][]; skipped: string[] }>('message_shorten_links'),
  ai: (args: Args) => op<string>('api_ai', args),
};

export const resultsApi = {
  refresh: (group: number | null = null) => op<ResultsRefresh>('results_refresh', { group }),
  groups: () => op<ResultGroup[]>('results_groups'),
  details: (group: number, state: string | null, offset: number, limit: number) =>
    op<{ rows: StatusRow[]; total: number }>('results_details', { group, state, offset, limit }),
  replies: (group: number | null) => op<ReplyRow[]>('results_replies', { group }),
};

export const sourceApi = {
  sync: (apply: boolean, removeMissing: boolean | null = null, trust = false, expected: [number, number] | null = null) =>
    op('source_sync', { apply, removeMissing, trust, expected }),
  unlink: () => op<DocInfo>('source_unlink'),
};

export type BlocklistAddition = { text: string } | { file: string } | { entries: string[] };

export const listsApi = {
  status: (account: string) => op<ListStatus[]>('lists_status', { account }),
  sync: (account: string, force = false) => op<{ done: boolean; status: ListStatus[] }>('lists_sync', { account, force }),
  progress: () => op('lists_progress'),
  numbers: (account: string, kind: string, search: string) => op<string[]>('lists_numbers', { account, kind, search }),
  page: (account: string, kind: string, search: string, offset: number, limit: number) =>
    op('lists_page', { account, kind, search, offset, limit }),
  add: (account: string, kind: string, extra: BlocklistAddition) => op('lists_add', { account, kind, ...extra }),
  remove: (account: string, kind: string, entries: string[], confirm?: number) =>
    op('lists_remove', confirm === undefined ? { account, kind, entries } : { account, kind, entries, confirm }),
  export: (account: string, kind: string, path: string) => op<{ rows: number }>('lists_export', { account, kind, path }),
  applyToDoc: (account: string) => op<{ changed: boolean; info?: DocInfo }>('blocks_refresh', { account }),
  rowsNumbers: (target: Target) => op<string[]>('rows_numbers', { target }),
};

export const functionsApi = {
  async get(): Promise<MergeFunction[]> {
    return list(await op('functions_get')) as MergeFunction[];
  },
  set: (functions: MergeFunction[]) => op<DocInfo>('functions_set', { functions }),
  count: (rules: Rule[], any: boolean) => op<number>('functions_count', { rules, any }),
};

export const previewMessage = (index: number) => op<MessagePreview | null>('message_preview', { index });
export const runChecklist = (scheduledAt: string | null = null) => op('checklist_run', { scheduledAt });
export const analyzeSms = (text: string, encoding: Message['encoding']) =>
  op<{ analysis: SmsAnalysis; gsm: string }>('sms_analyze', { text, encoding });
export const checkPhone = (phone: string) =>
  op<{ display: string; country: string; valid: boolean; problem: string | null }>('phone_check', { phone });
// International numbers without "+" (as `rows_numbers` answers them) in the back end's one display.
export const displayNumbers = (msisdns: readonly string[]) =>
  Promise.all(msisdns.map(async (n) => (await checkPhone(`+${n}`)).display || `+${n}`));
export const clearRecents = () => op('recents_clear');
export const checkAnonymize = () => op('anonymize_check');
export const runAnonymize = () => op<{ info: DocInfo; removed: number }>('anonymize_run');
export const legacyStatus = () => op<{ notice: boolean; rollback: boolean }>('legacy_status');
export const dismissLegacyNotice = () => op('legacy_notice_dismiss');
export const appInfo = () => op<AppInfo>('app_info');

const trimSlash = (url: string) => url.replace(/\/+$/, '');

export function probeTargets(): { name: string; url: string }[] {
  const config = signInConfig();
  return [
    { name: tr('Compte Dravem (connexion)'), url: `${trimSlash(config.issuerUrl)}/.well-known/jwks.json` },
    { name: tr('API Tolvix'), url: `${trimSlash(config.apiUrl)}/doc/` },
    { name: tr('Mises à jour'), url: updateManifestUrl },
  ];
}

export const runNetworkDiagnosis = (proxy: Args) =>
  op<CheckRow[]>('network_diagnose', { proxy, targets: probeTargets(), callbackPort: signInConfig().redirectPort });

// The account key of the blocklists and of the remembered test numbers.
export function listsKeyFor(technicalId: string): string {
  let host = '';
  try {
    host = new URL(signInConfig().apiUrl).host;
  } catch {
    host = '';
  }
  return `${technicalId}@${host || 'api'}`;
}
