// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocInfo } from '../foundation/bridge/records';
import { askChoice, type ChoiceRequest } from '../foundation/dialogs';
import { setPageLanguage } from '../foundation/i18n';
import { docInfo } from './docInfo.fixture';
import { installTestHost, removeTestHost, type TestHost } from './testHost';
import { checkForUpdate, rollbackToOld, updateOfferText, type UpdateHost } from './updates';

vi.mock('../foundation/dialogs', async (original) => ({
  ...(await original<typeof import('../foundation/dialogs')>()),
  askChoice: vi.fn(),
}));

const ask = vi.mocked(askChoice);
let questions: ChoiceRequest[];
function answers(...ids: string[]) {
  ask.mockImplementation(async (request) => {
    questions.push(request);
    return ids.shift() ?? 'cancel';
  });
}

interface Recorded {
  host: UpdateHost;
  info: DocInfo | null;
  toasts: string[];
  errors: string[];
  busy: string[];
  home: number;
}

function shellHost(info: DocInfo | null, homeShown = false): Recorded {
  const r: Recorded = { info, toasts: [], errors: [], busy: [], home: 0 } as unknown as Recorded;
  r.host = {
    info: () => r.info,
    runBusy: async (text, step) => {
      r.busy.push(text);
      try {
        return { value: await step() };
      } catch (e) {
        r.errors.push(String(e));
        return null;
      }
    },
    resetForDocument: (next) => {
      r.info = next;
    },
    applyInfo: (next) => {
      r.info = next;
    },
    showToast: (text) => r.toasts.push(text),
    reportError: (e) => r.errors.push(String(e)),
    flush: async () => {},
    accountKey: 'TOL-1@api',
    showHome: () => (r.home += 1),
    closeBackstage: () => {},
    showConversion: () => {},
    homeShown: () => homeShown,
  };
  return r;
}

const update = { version: '9.0.0', currentVersion: '8.0.1', notes: null, date: null };
const saved = () => docInfo({ fileName: 'Avril.tolvix', path: '/c/Avril.tolvix' });
let bridge: TestHost;
const ops = () => bridge.ops().map((o) => o.cmd);

beforeEach(() => {
  setPageLanguage('fr');
  questions = [];
  answers();
  bridge = installTestHost(
    {
      update_check: () => update,
      update_install: () => {
        throw 'Installation de la mise à jour impossible : The signature verification failed';
      },
      rollback_start: () => {
        throw "L'ancienne version n'était pas installée sur ce poste.";
      },
    },
    {
      send_progress: () => null,
      options_get: () => ({ options: {}, hasProxyPassword: false, logDir: null }),
      doc_close: () => null,
      doc_new: () => docInfo(),
      doc_open: ({ path }) => docInfo({ fileName: String(path).split('/').pop()!, path: String(path) }),
    },
  );
});
afterEach(() => removeTestHost());

describe('update check', () => {
  it('says nothing when silent, and tells an interactive check its outcome', async () => {
    bridge.on('update_check', () => {
      throw 'Recherche de mise à jour impossible : Could not fetch a valid release JSON from the remote';
    });
    const silent = shellHost(saved());
    await checkForUpdate(silent.host, false);
    expect([silent.toasts, silent.errors, silent.busy]).toEqual([[], [], []]);

    const loud = shellHost(saved());
    await checkForUpdate(loud.host, true);
    expect(loud.errors).toEqual(['Recherche de mise à jour impossible : Could not fetch a valid release JSON from the remote']);

    bridge.on('update_check', () => null);
    await checkForUpdate(silent.host, false);
    await checkForUpdate(loud.host, true);
    expect(silent.toasts).toEqual([]);
    expect(loud.toasts).toEqual(['Tolvix est à jour (version 8.0.1).']);
  });

  it('tells a build without updates as news, not as a failure, and only when asked', async () => {
    const notice = 'Les mises à jour automatiques ne sont pas encore en place pour cette version.';
    bridge.on('update_check', () => ({ notice }));
    const silent = shellHost(saved());
    await checkForUpdate(silent.host, false);
    const loud = shellHost(saved());
    await checkForUpdate(loud.host, true);
    expect([silent.toasts, silent.errors]).toEqual([[], []]);
    expect([loud.toasts, loud.errors]).toEqual([[notice], []]);
    expect(questions).toEqual([]);
  });

  it('puts the notes between the availability line and the closing line', () => {
    expect(updateOfferText(update)).toBe(
      "La version 9.0.0 est disponible (vous avez la 8.0.1).\n\nL'installation ferme Tolvix, puis le relance.",
    );
    expect(updateOfferText({ ...update, notes: 'Corrections.\nNouveautés.' })).toBe(
      "La version 9.0.0 est disponible (vous avez la 8.0.1).\n\nCorrections.\nNouveautés.\n\nL'installation ferme Tolvix, puis le relance.",
    );
  });

  it('"Plus tard" and a refused save leave the campaign open', async () => {
    answers('later');
    await checkForUpdate(shellHost(saved()).host, true);
    answers('install', 'cancel');
    await checkForUpdate(shellHost(docInfo({ fileName: 'Avril.tolvix', path: '/c/Avril.tolvix', dirty: true })).host, true);
    expect(questions.map((q) => q.title)).toEqual(["Nouvelle version de Tolvix", "Nouvelle version de Tolvix", 'Enregistrer les modifications ?']);
    expect(ops()).not.toContain('doc_close');
    expect(bridge.calls.map((c) => c.name)).not.toContain('update_install');
  });

  it.each([
    ['its file', saved(), 'doc_open', 'Avril.tolvix'],
    ['a new campaign when it was never saved', docInfo(), 'doc_new', 'Sans titre.tolvix'],
  ])('a failed installation reopens %s', async (_, info, reopened, fileName) => {
    answers('install');
    const r = shellHost(info);
    await checkForUpdate(r.host, true);
    expect(ops().filter((c) => c.startsWith('doc_'))).toEqual(['doc_close', reopened]);
    expect(r.errors).toEqual(['Installation de la mise à jour impossible : The signature verification failed']);
    expect(r.busy).toEqual(["Recherche d'une mise à jour…", 'Installation de la mise à jour…', 'Ouverture…']);
    expect(r.info?.fileName).toBe(fileName);
  });

  it('a sending in progress stops the installation before anything is closed', async () => {
    answers('install');
    bridge.op('send_progress', () => ({ total: 10, sent: 2 }));
    const r = shellHost(saved());
    await checkForUpdate(r.host, true);
    expect(r.errors).toEqual(["Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne."]);
    expect(ops()).not.toContain('doc_close');
  });
});

describe('rollback', () => {
  it.each([
    [true, 1],
    [false, 0],
  ])('a failure reopens the campaign, and the home screen when it was shown (%s)', async (homeShown, home) => {
    const r = shellHost(saved(), homeShown);
    await rollbackToOld(r.host);
    expect(r.errors).toEqual(["L'ancienne version n'était pas installée sur ce poste."]);
    expect(r.busy).toEqual(["Téléchargement de l'ancienne version…", 'Ouverture…']);
    expect(r.info?.path).toBe('/c/Avril.tolvix');
    expect(r.home).toBe(home);
  });
});
