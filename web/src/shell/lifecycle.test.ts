// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocInfo } from '../foundation/bridge/records';
import { askChoice, type ChoiceRequest } from '../foundation/dialogs';
import { setPageLanguage } from '../foundation/i18n';
import { loadOptions } from '../foundation/settings';
import { docInfo } from './docInfo.fixture';
import { resetLegacyNoticeForTests } from './LegacyNotice';
import { backEnd } from './registry';
import { goHome, offerAnonymize, offerRecovery, openCampaign, saveCampaign } from './lifecycle';
import { startupSequence, type StartupHost } from './startup';
import { installTestHost, removeTestHost, type TestHost } from './testHost';

vi.mock('../foundation/dialogs', async (original) => ({
  ...(await original<typeof import('../foundation/dialogs')>()),
  askChoice: vi.fn(),
}));

const ask = vi.mocked(askChoice);
let questions: ChoiceRequest[];

// Answers the questions in order, recording them.
function answers(...ids: string[]) {
  ask.mockImplementation(async (request) => {
    questions.push(request);
    return ids.shift() ?? 'cancel';
  });
}

interface Recorded {
  host: StartupHost;
  current: { info: DocInfo | null };
  toasts: [string, boolean][];
  errors: string[];
  resets: DocInfo[];
  home: number;
  notices: number;
}

function shellHost(info: DocInfo | null = null): Recorded {
  const r: Recorded = { current: { info }, toasts: [], errors: [], resets: [], home: 0, notices: 0 } as unknown as Recorded;
  r.host = {
    info: () => r.current.info,
    runBusy: async (_text, step) => {
      try {
        return { value: await step() };
      } catch (e) {
        r.errors.push(String(e));
        return null;
      }
    },
    resetForDocument: (next) => {
      r.current.info = next;
      r.resets.push(next);
    },
    applyInfo: (next) => {
      r.current.info = next;
    },
    showToast: (text, long = false) => r.toasts.push([text, long]),
    reportError: (e) => r.errors.push(String(e)),
    flush: async () => {},
    accountKey: 'TOL-1@api',
    showHome: () => (r.home += 1),
    closeBackstage: () => {},
    showConversion: () => {},
    showLegacyNotice: () => (r.notices += 1),
  };
  return r;
}

let bridge: TestHost;
const opened = (path: string) => docInfo({ fileName: path.split('/').pop()!, path });

beforeEach(async () => {
  setPageLanguage('fr');
  questions = [];
  answers();
  resetLegacyNoticeForTests();
  bridge = installTestHost(
    { launch_take: () => [] },
    {
      options_get: () => ({ options: {}, hasProxyPassword: false, logDir: null }),
      work_orphans: () => [],
      doc_new: () => docInfo(),
      doc_open: ({ path }) => opened(String(path)),
      recents_list: () => [],
      anonymize_check: () => ({ due: false }),
      legacy_status: () => ({ notice: false, rollback: false }),
    },
  );
  await setOptions({});
});

afterEach(() => removeTestHost());

const cmds = () => bridge.ops().map((o) => o.cmd);

// The settings are cached for the page's life: a test that needs others loads them anew, then forgets the call.
async function setOptions(options: Record<string, unknown>) {
  bridge.op('options_get', () => ({ options, hasProxyPassword: false, logDir: null }));
  await loadOptions(true);
  bridge.calls.length = 0;
}

describe('start-up sequence', () => {
  it.each([
    ['absent', undefined, 1],
    ['"home"', 'home', 1],
    ['"new"', 'new', 0],
  ])('with the option %s creates a campaign, and the home screen only for home', async (_, startup, home) => {
    await setOptions(startup ? { startup } : {});
    const r = shellHost();
    await startupSequence(r.host);
    expect(cmds()).toContain('doc_new');
    expect(r.resets).toHaveLength(1);
    expect(r.home).toBe(home);
  });

  it('with "last" opens the first recent file that still exists, and a new campaign when none does', async () => {
    await setOptions({ startup: 'last' });
    bridge.op('recents_list', () => [
      { path: '/c/gone.tolvix', exists: false },
      { path: '/c/next.tolvix', exists: true },
    ]);
    let r = shellHost();
    await startupSequence(r.host);
    expect(bridge.ops().filter((o) => o.cmd === 'doc_open').map((o) => o.args.path)).toEqual(['/c/next.tolvix']);
    expect(cmds()).toContain('anonymize_check');
    expect(cmds()).not.toContain('doc_new');

    bridge.op('recents_list', () => [{ path: '/c/gone.tolvix', exists: false }]);
    r = shellHost();
    await startupSequence(r.host);
    expect(r.resets.at(-1)!.fileName).toBe('Sans titre.tolvix');
    expect(r.home).toBe(0);
  });

  it('opens a launch file even when the option says "home", after a new campaign', async () => {
    bridge.on('launch_take', () => ['/c/lancee.tolvix', '/c/autre.tolvix']);
    await setOptions({ startup: 'home' });
    const r = shellHost();
    await startupSequence(r.host);
    expect(cmds().filter((c) => c === 'doc_new' || c === 'doc_open')).toEqual(['doc_new', 'doc_open']);
    expect(r.current.info!.path).toBe('/c/lancee.tolvix');
    expect(r.home).toBe(0);
  });

  it('after taking a campaign back, still opens the launch file and shows no welcome notice', async () => {
    bridge.on('launch_take', () => ['/c/lancee.tolvix']);
    bridge.op('work_orphans', () => [{ id: 'w1', fileName: 'Avril.tolvix', rows: 12, modifiedAt: '2026-12-14T17:30:00Z' }]);
    bridge.op('work_recover', () => docInfo({ fileName: 'Avril.tolvix', path: '/c/Avril.tolvix', dirty: true }));
    bridge.op('legacy_status', () => ({ notice: true, rollback: false }));
    answers('recover', 'discard');
    const r = shellHost();
    await startupSequence(r.host);
    // The campaign taken back is modified: opening the launch file asks about it first.
    expect(questions.map((q) => q.title)).toEqual(['Récupérer une campagne ?', 'Enregistrer les modifications ?']);
    expect(r.current.info!.path).toBe('/c/lancee.tolvix');
    expect(r.notices).toBe(0);
    expect(cmds()).not.toContain('doc_new');
  });

  it('shows the welcome notice once the campaign is ready, and keeps going when the launch files fail', async () => {
    bridge.on('launch_take', () => {
      throw 'refusé';
    });
    bridge.op('legacy_status', () => ({ notice: true, rollback: false }));
    const r = shellHost();
    await startupSequence(r.host);
    expect(r.resets).toHaveLength(1);
    expect(r.home).toBe(1);
    expect(r.notices).toBe(1);
  });
});

describe('start-up after the page\'s process died', () => {
  const held = docInfo({ fileName: 'Soldes.tolvix', path: '/c/Soldes.tolvix', dirty: true });
  const restarted = () => window.history.replaceState(null, '', '/index.html?restarted=1#fin');

  afterEach(() => window.history.replaceState(null, '', '/'));

  it('takes up the campaign the back end holds, says so, and asks nothing the first start asked', async () => {
    restarted();
    bridge.op('doc_info', () => held);
    bridge.op('work_orphans', () => [{ id: 'w1', fileName: 'Avril.tolvix', rows: 12, modifiedAt: '2026-12-14T17:30:00Z' }]);
    bridge.op('legacy_status', () => ({ notice: true, rollback: false }));
    const r = shellHost();
    await startupSequence(r.host);
    expect(r.resets).toEqual([held]);
    expect(r.toasts.map(([text, long]) => [text.replace(/[\u00a0\u202f]/g, ' '), long])).toEqual([
      ["La page de Tolvix s'est arrêtée et a été rechargée : la campagne « Soldes.tolvix » est reprise telle que vous l'aviez laissée.", true],
    ]);
    expect(cmds()).toEqual(['doc_info']);
    expect(questions).toEqual([]);
    expect(r.home + r.notices).toBe(0);
    // The mark is taken once: the shell started again in this page (after signing in anew) starts as usual.
    expect(window.location.search).toBe('');
    expect(window.location.hash).toBe('#fin');
    await startupSequence(shellHost().host);
    expect(cmds()).toContain('doc_new');
  });

  it('opens a file handed over meanwhile, asking first about the changes it holds', async () => {
    restarted();
    bridge.op('doc_info', () => held);
    bridge.on('launch_take', () => ['/c/lancee.tolvix']);
    answers('cancel');
    const r = shellHost();
    await startupSequence(r.host);
    expect(questions.map((q) => q.title)).toEqual(['Enregistrer les modifications ?']);
    expect(r.current.info).toEqual(held);
  });

  it('without a campaign open starts as usual', async () => {
    restarted();
    bridge.op('doc_info', () => {
      throw 'Aucune campagne ouverte.';
    });
    const r = shellHost();
    await startupSequence(r.host);
    expect(cmds()).toContain('doc_new');
    expect(r.resets).toHaveLength(1);
    expect(r.toasts).toEqual([]);
  });
});

describe('recovery of work copies', () => {
  const orphans = [
    { id: 'w1', fileName: 'Avril.tolvix', rows: 1, modifiedAt: 'pas une date', sent: 0 },
    { id: 'w2', fileName: 'Mai.tolvix', rows: 3, modifiedAt: '2026-12-14T17:30:00Z', sent: 0 },
  ];

  it('takes back the first without asking about the second', async () => {
    bridge.op('work_orphans', () => orphans);
    bridge.op('work_recover', ({ id }) => docInfo({ fileName: `${id}.tolvix`, dirty: true }));
    answers('recover');
    const r = shellHost();
    expect(await offerRecovery(r.host)).toBe(true);
    expect(questions).toHaveLength(1);
    expect(questions[0]).toMatchObject({ warning: true, focus: 'later' });
    expect(questions[0].text).toContain('«\u00a0Avril.tolvix\u00a0» était ouverte (1 destinataire, dernière modification le date inconnue)');
    expect(questions[0].text).not.toContain('Cette copie garde');
    expect(r.toasts).toEqual([['«\u00a0w1.tolvix\u00a0» récupérée : enregistrez-la pour conserver ces modifications.', true]]);
  });

  it('says so of a copy that keeps a send its file lacks, and how many it reached', async () => {
    bridge.op('work_orphans', () => [{ ...orphans[1], sent: 1 }, { ...orphans[1], id: 'w3', sent: 1200 }]);
    answers('later', 'later');
    expect(await offerRecovery(shellHost().host)).toBe(false);
    expect(questions[0].text).toContain(
      'Cette copie garde le résultat d\'un envoi que le fichier n\'a pas encore : 1 destinataire atteint ou peut-être atteint, qui compte comme déjà envoyé',
    );
    expect(questions[1].text).toContain('\u202f200 destinataires atteints ou peut-être atteints, qui comptent comme déjà envoyés');
  });

  it('"Plus tard" keeps every copy; "Supprimer cette copie" discards it; a failed recovery offers the next', async () => {
    bridge.op('work_orphans', () => orphans);
    bridge.op('work_discard', () => null);
    bridge.op('work_recover', () => {
      throw 'Copie illisible';
    });
    answers('later', 'later');
    expect(await offerRecovery(shellHost().host)).toBe(false);
    expect(cmds()).not.toContain('work_discard');

    answers('recover', 'discard');
    const r = shellHost();
    expect(await offerRecovery(r.host)).toBe(false);
    expect(r.errors).toEqual(['Copie illisible']);
    expect(bridge.ops().filter((o) => o.cmd === 'work_discard').map((o) => o.args.id)).toEqual(['w2']);
  });
});

describe('campaign procedures', () => {
  it('sends a legacy archive to the conversion, whatever the case of its extension', async () => {
    backEnd.legacyConversion = true;
    try {
      answers('cancel');
      await openCampaign(shellHost(docInfo()).host, '/c/ANCIENNE.SAVE');
      expect(questions[0].title).toBe("Campagne de l'ancienne version");
      expect(questions[0].text).toContain('(«\u00a0ANCIENNE.tolvix\u00a0» proposé)');
      expect(cmds()).not.toContain('doc_open');
    } finally {
      backEnd.legacyConversion = false;
    }
  });

  it('says the conversion of a legacy archive is not available yet, and calls nothing', async () => {
    answers('close');
    expect(await openCampaign(shellHost(docInfo()).host, '/c/ancienne.sms')).toBe(false);
    expect(questions[0].text).toBe('Pas encore disponible dans cette version.');
    expect(cmds()).not.toContain('legacy_import');
    expect(cmds()).not.toContain('doc_open');
  });

  it('"Enregistrer" for a campaign never saved opens the save dialog; cancelling it cancels the open', async () => {
    bridge.on('dialog:save', () => null);
    answers('save');
    const r = shellHost(docInfo({ dirty: true }));
    expect(await openCampaign(r.host, '/c/autre.tolvix')).toBe(false);
    expect(bridge.calls.filter((c) => c.name === 'dialog:save')).toHaveLength(1);
    expect(cmds()).not.toContain('doc_open');
    expect(r.errors).toEqual([]);
  });

  it('"Ne pas enregistrer" opens the other campaign without saving', async () => {
    answers('discard');
    const r = shellHost(docInfo({ dirty: true }));
    expect(await openCampaign(r.host, '/c/autre.tolvix')).toBe(true);
    expect(cmds()).toEqual(['doc_open', 'anonymize_check']);
  });

  it('a pending edit the back end refuses stops saving, opening and going home, with its message', async () => {
    const r = shellHost(docInfo({ dirty: true, path: '/c/a.tolvix', fileName: 'a.tolvix' }));
    r.host.flush = async () => {
      throw 'Encodage inconnu.';
    };
    expect(await saveCampaign(r.host, false)).toBe(false);
    expect(await openCampaign(r.host, '/c/b.tolvix')).toBe(false);
    expect(await goHome(r.host)).toBe(false);
    expect(r.errors).toEqual(['Encodage inconnu.', 'Encodage inconnu.', 'Encodage inconnu.']);
    expect(questions).toEqual([]);
    expect(cmds()).toEqual([]);
  });

  it('a refused open leaves the campaign as it was', async () => {
    bridge.op('doc_open', () => {
      throw "Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.";
    });
    const before = docInfo({ path: '/c/a.tolvix', fileName: 'a.tolvix' });
    const r = shellHost(before);
    expect(await openCampaign(r.host, '/c/b.tolvix')).toBe(false);
    expect(r.current.info).toBe(before);
    expect(r.errors).toHaveLength(1);
  });

  it('anonymises at once when due without a question, and tells how many recipients went', async () => {
    bridge.op('anonymize_check', () => ({ due: true, ask: false, rows: 40, months: 24, lastSendingAt: '2024-01-02T10:00:00Z' }));
    bridge.op('anonymize_run', () => ({ info: docInfo(), removed: 40 }));
    const r = shellHost(docInfo());
    await offerAnonymize(r.host);
    expect(questions).toHaveLength(0);
    expect(r.toasts).toEqual([['Campagne anonymisée : 40 destinataires effacés.', true]]);
  });

  it('"Plus tard" to the anonymisation question erases nothing', async () => {
    bridge.op('anonymize_check', () => ({ due: true, ask: true, rows: 1, months: 24, lastSendingAt: '2024-01-02T10:00:00Z' }));
    answers('later');
    await offerAnonymize(shellHost(docInfo()).host);
    expect(questions[0].text).toMatch(/^Son dernier envoi date du 02\/01\/2024 \(plus de 24 mois\)\. L'anonymisation efface la liste de 1 destinataire/);
    expect(cmds()).not.toContain('anonymize_run');
  });

  it.each([
    ['replace', [false, true], 1, ['doc_save', 'doc_save']],
    ['cancel', [false], 0, ['doc_save', 'doc_info']],
  ])('a file another copy changed is replaced only when the user answers %s', async (answer, replaces, toasts, calls) => {
    // As the back end writes it: no-break spaces inside the guillemets.
    const changed = '«\u00a0a.tolvix\u00a0» a été modifié depuis son ouverture ou son dernier enregistrement ici, par une autre copie de la campagne ou un autre programme.';
    const seen: unknown[] = [];
    bridge.op('doc_save', ({ replace }) => {
      seen.push(replace);
      if (!replace) throw `CAMPAIGN_CHANGED:${changed}`;
      return docInfo({ fileName: 'a.tolvix', path: '/c/a.tolvix' });
    });
    const carried = docInfo({ fileName: 'a.tolvix', path: '/c/a.tolvix', dirty: true, hasSendings: true });
    bridge.op('doc_info', () => carried);
    answers(answer);
    const r = shellHost(docInfo({ fileName: 'a.tolvix', path: '/c/a.tolvix', dirty: true }));
    expect(await saveCampaign(r.host, false)).toBe(answer === 'replace');
    expect(questions).toHaveLength(1);
    expect(questions[0].title).toBe('Remplacer le fichier ?');
    expect(questions[0].text.startsWith(`${changed}\n\nSes envois et leurs résultats sont repris dans cette campagne`)).toBe(true);
    expect(seen).toEqual(replaces);
    expect(cmds()).toEqual(calls);
    expect(r.toasts).toHaveLength(toasts);
    expect(r.errors).toEqual([]);
    if (answer === 'cancel') expect(r.current.info).toBe(carried);
  });

  it('saving as a new campaign that leaves the sendings behind rebuilds the workspace and names both files', async () => {
    bridge.on('dialog:save', () => '/c/copie.tolvix');
    bridge.op('doc_save_as', ({ path }) => ({ info: docInfo({ fileName: 'copie.tolvix', path: String(path) }), cleared: true }));
    const r = shellHost(docInfo({ fileName: 'source.tolvix', path: '/c/source.tolvix', hasSendings: true }));
    expect(await saveCampaign(r.host, true)).toBe(true);
    expect(r.resets).toHaveLength(1);
    expect(r.toasts).toEqual([
      ['«\u00a0copie.tolvix\u00a0» enregistrée comme nouvelle campagne, sans les envois ni les résultats de «\u00a0source.tolvix\u00a0», qui les garde.', true],
    ]);
    expect(bridge.calls.find((c) => c.name === 'dialog:save')!.args.defaultPath).toBe('/c/source.tolvix');
  });

  it('"Accueil" keeps an untitled, unchanged, empty campaign and replaces any other', async () => {
    let r = shellHost(docInfo());
    await goHome(r.host);
    expect(cmds()).toEqual([]);
    expect(r.home).toBe(1);

    await setOptions({ defaultSenders: { 'TOL-1@api': 'BOULANGER' } });
    r = shellHost(docInfo({ path: '/c/a.tolvix' }));
    await goHome(r.host);
    expect(bridge.ops().find((o) => o.cmd === 'doc_new')!.args).toEqual({ sender: 'BOULANGER' });
    expect(r.resets).toHaveLength(1);
    expect(r.home).toBe(1);
  });
});
