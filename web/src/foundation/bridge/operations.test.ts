// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setPageLanguage } from '../i18n';
import {
  accountApi,
  docApi,
  listsApi,
  listsKeyFor,
  probeTargets,
  resultsApi,
  runChecklist,
  runNetworkDiagnosis,
  sendApi,
  sourceApi,
} from './operations';

afterEach(() => {
  delete window.__TOLVIX_HOST__;
});

// Answers every doc_call with the given result and records what the operation front would receive.
function backEnd(result: unknown = null) {
  const calls: [string, unknown][] = [];
  window.__TOLVIX_HOST__ = {
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
      expect(name).toBe('doc_call');
      calls.push([args?.cmd as string, args?.args]);
      return result;
    }),
    listen: () => () => {},
  };
  return calls;
}

describe('operation tables', () => {
  it.each([
    ['doc_new with no sender', () => docApi.create(), 'doc_new', { sender: null }],
    ['doc_save without a path', () => docApi.save(), 'doc_save', { path: null, replace: false }],
    ['row_update', () => docApi.updateRow(4, { kind: 'column', id: 2 }, 'x'), 'row_update', {
      id: 4,
      field: { kind: 'column', id: 2 },
      value: 'x',
    }],
    ['rows_highlight clearing', () => docApi.highlight({ kind: 'view' }, null), 'rows_highlight', {
      target: { kind: 'view' },
      code: null,
    }],
    ['import_stage_helloasso from a form', () =>
      docApi.stageHelloAsso('c', 's', 'org', { formType: 'Event', slug: 'gala', title: 'Gala' }), 'import_stage_helloasso', {
      clientId: 'c',
      secret: 's',
      org: 'org',
      formType: 'Event',
      formSlug: 'gala',
      formTitle: 'Gala',
    }],
    ['import_stage_weezevent from an event', () => docApi.stageWeezevent('k', 'u', 'p', { id: 9, name: 'Fête' }),
      'import_stage_weezevent', { apiKey: 'k', user: 'u', password: 'p', eventId: 9, eventName: 'Fête' }],
    ['import_commit unlinked by default', () => docApi.importCommit({ kind: 'paste' }, []), 'import_commit', {
      source: { kind: 'paste' },
      mapping: [],
      link: false,
    }],
    ['send_campaign in test', () => sendApi.send('test'), 'send_campaign', { mode: 'test', scheduledAt: null, account: null }],
    ['setting_set of the batches', () => sendApi.setBatches({ enabled: true, size: 500, intervalMinutes: 30 }), 'setting_set', {
      key: 'batches',
      value: { enabled: true, size: 500, intervalMinutes: 30 },
    }],
    ['api_cost now', () => sendApi.apiCost(), 'api_cost', { scheduledAt: null }],
    ['api_history_export', () => accountApi.historyExport(30, '/h.xlsx'), 'api_history_export', {
      days: 30,
      spec: { path: '/h.xlsx', format: 'xlsx' },
    }],
    ['results_refresh of every group', () => resultsApi.refresh(), 'results_refresh', { group: null }],
    ['source_sync preview', () => sourceApi.sync(false), 'source_sync', {
      apply: false,
      removeMissing: null,
      trust: false,
      expected: null,
    }],
    ['lists_add of entries', () => listsApi.add('a@h', 'blacklist', { entries: ['336'] }), 'lists_add', {
      account: 'a@h',
      kind: 'blacklist',
      entries: ['336'],
    }],
    ['lists_remove of a few', () => listsApi.remove('a@h', 'bouncelist', ['1']), 'lists_remove', {
      account: 'a@h',
      kind: 'bouncelist',
      entries: ['1'],
    }],
    ['lists_remove confirmed', () => listsApi.remove('a@h', 'bouncelist', ['1'], 11), 'lists_remove', {
      account: 'a@h',
      kind: 'bouncelist',
      entries: ['1'],
      confirm: 11,
    }],
    ['lists_sync unforced', () => listsApi.sync('a@h'), 'lists_sync', { account: 'a@h', force: false }],
    ['checklist_run now', () => runChecklist(), 'checklist_run', { scheduledAt: null }],
  ])('%s', async (_, call, cmd, args) => {
    const calls = backEnd();
    await call();
    expect(calls).toEqual([[cmd, args]]);
  });

  it('sends the diagnosis targets and the sign-in port', async () => {
    setPageLanguage('fr');
    const calls = backEnd([]);
    await runNetworkDiagnosis({ mode: 'none' });
    expect(calls[0]).toEqual([
      'network_diagnose',
      { proxy: { mode: 'none' }, targets: probeTargets(), callbackPort: 47822 },
    ]);
    expect(probeTargets().map((t) => t.url)).toEqual([
      'https://account.dravem.com/.well-known/jwks.json',
      'https://api.dravem.com/doc/',
      'https://telechargement.dravem.com/desktop/tolvix/latest.json',
    ]);
  });
});

describe('accountApi shapes the service answers', () => {
  it.each([
    [{ data: [{ SendingId: 1 }, { SendingId: 2 }] }, [{ SendingId: 1 }, { SendingId: 2 }]],
    [{ data: { SendingId: 7 } }, [{ SendingId: 7 }]],
    [{ data: 'none' }, []],
    [null, []],
  ])('history of %j', async (answer, expected) => {
    backEnd(answer);
    await expect(accountApi.history(7)).resolves.toEqual(expected);
  });

  it.each([
    [{ OK: ['A'], PENDING: ['B'] }, { ok: ['A'], pending: ['B'], blocked: [] }],
    [null, { ok: [], pending: [], blocked: [] }],
  ])('senders of %j', async (answer, expected) => {
    backEnd(answer);
    await expect(accountApi.senders()).resolves.toEqual(expected);
  });

  it('reads credits and rates as numbers', async () => {
    backEnd({ Credits: '12,50', CompanyName: 'X', Rates: [{ Country: 'France', CountryCode: 'FR', Cost: '0,045' }] });
    const user = await accountApi.user();
    expect(user.Credits).toBe(12.5);
    expect(user.Rates).toEqual([{ Country: 'France', CountryCode: 'FR', Cost: 0.045 }]);
    backEnd({ Credits: 3 });
    expect((await accountApi.user()).Rates).toEqual([]);
  });

  it('sorts scheduled sendings by their Paris time and turns anything else into an empty list', async () => {
    backEnd([
      { SendingId: 'b', ScheduledDateTime: '2025-03-02 09:00' },
      { SendingId: 'a', ScheduledDateTime: '2025-03-01T10:00:00Z' },
      { SendingId: 'c', ScheduledDateTime: '2025-03-01 12:00' },
    ]);
    expect((await accountApi.scheduled()).map((s) => s.SendingId)).toEqual(['a', 'c', 'b']);
    backEnd({ error: 'x' });
    await expect(accountApi.scheduled()).resolves.toEqual([]);
  });
});

describe('listsKeyFor', () => {
  it('joins the technical identifier and the service host', () => {
    expect(listsKeyFor('u-42')).toBe('u-42@api.dravem.com');
  });
});
