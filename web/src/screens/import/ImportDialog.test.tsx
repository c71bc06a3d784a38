// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { DocInfo } from '../../foundation/bridge/records';
import { setPageLanguage } from '../../foundation/i18n';
import { docInfo } from '../../shell/docInfo.fixture';
import { backEnd, type ImportReport } from '../../shell/registry';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { ImportDialog } from './ImportDialog';
import type { ImportPreview } from './model';

let host: TestHost;
let files: (string | null)[];
let onDone: Mock<(info: DocInfo, report: ImportReport) => void>;
let onClose: Mock<() => void>;

const columns = [
  { id: 4, label: 'Nom', mergeKey: 'nom', position: 1, width: null },
  { id: 9, label: 'Ville', mergeKey: 'ville', position: 2, width: null },
];

const csvPreview = (over: Partial<ImportPreview> = {}): ImportPreview => ({
  headers: ['Portable', 'Nom', 'Code'],
  sample: [
    ['0612345678', 'Durand', 'A1'],
    ['0698765432', 'Martin', 'B2'],
  ],
  totalRows: 2,
  mapping: [{ kind: 'phone' }, { kind: 'column', id: 4 }, { kind: 'newColumn', label: 'Code' }],
  header: true,
  delimiter: ';',
  encoding: 'windows-1252',
  sheets: [],
  phonesOnly: false,
  ...over,
});

const report = { added: 2, invalid: 0, duplicate: 0, skippedEmpty: 0, newColumns: ['Code'], zeroAdded: 0 };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  setPageLanguage('fr');
  files = [];
  onDone = vi.fn();
  onClose = vi.fn();
  host = installTestHost({ 'dialog:open': () => files.shift() ?? null });
});

afterEach(() => {
  cleanup();
  removeTestHost();
  backEnd.linkedSources = false;
});

const previews = () => host.ops().filter((o) => o.cmd === 'import_preview').map((o) => o.args.source);
const commits = () => host.ops().filter((o) => o.cmd === 'import_commit').map((o) => o.args);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const title = () => screen.getByRole('heading', { level: 2 }).textContent;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function open(info: DocInfo = docInfo({ columns })) {
  render(<ImportDialog info={info} onDone={onDone} onClose={onClose} />);
}

async function chooseFile(tile: string, path: string | null) {
  files.push(path);
  fireEvent.click(button(tile));
  await settle();
}

describe('the import dialog with a CSV file', () => {
  it('previews the chosen file, re-reads it on an option change and commits the last good preview', async () => {
    backEnd.linkedSources = true;
    const answers = [csvPreview(), csvPreview({ delimiter: ',', mapping: [{ kind: 'phone' }, { kind: 'ignore' }, { kind: 'ignore' }] })];
    host.op('import_preview', () => answers.shift());
    host.op('import_commit', () => ({ info: docInfo({ counts: { ...docInfo().counts, total: 2 } }), report }));
    open();
    expect(title()).toBe('Importer des destinataires');

    await chooseFile('Fichier CSV', '/home/claire/liste.csv');
    const asked = host.calls.find((c) => c.name === 'dialog:open')!.args;
    expect(asked.filters).toEqual([{ name: 'Fichiers CSV ou texte', extensions: ['csv', 'txt', 'tsv'] }]);
    expect(previews()).toEqual([{ kind: 'csv', path: '/home/claire/liste.csv', delimiter: null, encoding: null, header: null }]);
    expect(title()).toBe('Importer des destinataires : Fichier CSV');
    expect(screen.getByText('2 lignes à importer')).toBeTruthy();
    expect((screen.getByLabelText('Séparateur') as HTMLSelectElement).value).toBe(';');
    const encodings = within(screen.getByLabelText('Encodage')).getAllByRole('option').map((o) => o.textContent);
    expect(encodings).toEqual(['windows-1252', 'UTF-8', 'ISO-8859-15', 'UTF-16LE', 'UTF-16BE']);
    expect((screen.getByLabelText('La première ligne contient les titres') as HTMLInputElement).checked).toBe(true);
    const nom = screen.getByLabelText('Nom') as HTMLSelectElement;
    expect(within(nom).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Ignorer',
      'Numéro de téléphone',
      'Colonne «\u00a0Nom\u00a0»',
      'Colonne «\u00a0Ville\u00a0»',
      'Nouvelle colonne «\u00a0Nom\u00a0»',
    ]);
    expect(nom.value).toBe('col:4');
    expect((screen.getByLabelText('Code') as HTMLSelectElement).value).toBe('newColumn');

    // The user's choices give way to the back end's guess for the new reading.
    fireEvent.change(screen.getByLabelText('Code'), { target: { value: 'col:9' } });
    fireEvent.change(screen.getByLabelText('Séparateur'), { target: { value: ',' } });
    await settle();
    expect(previews()[1]).toEqual({ kind: 'csv', path: '/home/claire/liste.csv', delimiter: ',', encoding: 'windows-1252', header: true });
    expect((screen.getByLabelText('Séparateur') as HTMLSelectElement).value).toBe(',');
    expect((screen.getByLabelText('Code') as HTMLSelectElement).value).toBe('ignore');

    fireEvent.change(screen.getByLabelText('Nom'), { target: { value: 'newColumn' } });
    fireEvent.click(button('Importer'));
    await settle();
    expect(commits()).toEqual([
      {
        source: previews()[1],
        mapping: [{ kind: 'phone' }, { kind: 'newColumn', label: 'Nom' }, { kind: 'ignore' }],
        link: true,
      },
    ]);
    expect(onDone).toHaveBeenCalledWith(expect.objectContaining({ counts: expect.objectContaining({ total: 2 }) }), report);
    // The main window closes the dialog; until then nothing can be pressed again.
    expect(button('Annuler').disabled).toBe(true);
  });

  it('frees the first column when a second one takes the phone number or the same existing column', async () => {
    host.op('import_preview', () => csvPreview());
    open();
    await chooseFile('Fichier CSV', '/l.csv');
    const value = (name: string) => (screen.getByLabelText(name) as HTMLSelectElement).value;

    fireEvent.change(screen.getByLabelText('Code'), { target: { value: 'phone' } });
    expect([value('Portable'), value('Nom'), value('Code')]).toEqual(['ignore', 'col:4', 'phone']);
    fireEvent.change(screen.getByLabelText('Portable'), { target: { value: 'col:4' } });
    expect([value('Portable'), value('Nom'), value('Code')]).toEqual(['col:4', 'ignore', 'phone']);
    fireEvent.change(screen.getByLabelText('Portable'), { target: { value: 'newColumn' } });
    fireEvent.change(screen.getByLabelText('Nom'), { target: { value: 'newColumn' } });
    expect([value('Portable'), value('Nom'), value('Code')]).toEqual(['newColumn', 'newColumn', 'phone']);

    fireEvent.change(screen.getByLabelText('Code'), { target: { value: 'ignore' } });
    expect(button('Importer').disabled).toBe(true);
    expect(button('Importer').title).toBe('Indiquez la colonne qui contient le numéro de téléphone');
    expect(screen.getByText('A1').className).toBe('ignored');
  });

  it('keeps the link box unchecked and disabled, with the tooltip, until linked sources exist', async () => {
    host.op('import_preview', () => csvPreview());
    open(docInfo());
    await chooseFile('Fichier CSV', '/l.csv');
    const box = screen.getByLabelText('Garder le lien avec cette source') as HTMLInputElement;
    expect([box.checked, box.disabled, box.closest('label')!.title]).toEqual([false, true, 'Pas encore disponible dans cette version.']);
    fireEvent.click(button('Importer'));
    await settle();
    expect(commits()[0]).toMatchObject({ link: false });
  });

  it('keeps the link box checked only for a campaign without recipients', async () => {
    backEnd.linkedSources = true;
    host.op('import_preview', () => csvPreview());
    open(docInfo({ counts: { ...docInfo().counts, total: 5 } }));
    await chooseFile('Fichier CSV', '/l.csv');
    expect((screen.getByLabelText('Garder le lien avec cette source') as HTMLInputElement).checked).toBe(false);
    cleanup();
    open(docInfo());
    await chooseFile('Fichier CSV', '/l.csv');
    expect((screen.getByLabelText('Garder le lien avec cette source') as HTMLInputElement).checked).toBe(true);
  });
});

describe('failures and the busy state', () => {
  it('keeps a failed preview on its step with the message, until the next preview starts', async () => {
    host.op('import_preview', () => {
      throw 'Encodage inconnu : klingon';
    });
    open();
    await chooseFile('Fichier CSV', '/l.csv');
    expect(screen.getByRole('alert').textContent).toBe('Encodage inconnu : klingon');
    expect(title()).toBe('Importer des destinataires');
    expect(button('Fichier CSV').getAttribute('aria-pressed')).toBe('true');

    host.op('import_preview', () => csvPreview());
    await chooseFile('Fichier CSV', '/l.csv');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the last good preview when a re-reading fails, and commits that one', async () => {
    host.op('import_preview', () => csvPreview());
    open();
    await chooseFile('Fichier CSV', '/l.csv');
    host.op('import_preview', () => {
      throw 'Lecture de « l.csv » impossible : No such file or directory';
    });
    fireEvent.change(screen.getByLabelText('Encodage'), { target: { value: 'UTF-16LE' } });
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Lecture de « l.csv » impossible : No such file or directory');
    expect((screen.getByLabelText('Encodage') as HTMLSelectElement).value).toBe('windows-1252');

    host.op('import_commit', () => {
      throw "La source a changé depuis l'aperçu : relancez l'import.";
    });
    fireEvent.click(button('Importer'));
    await settle();
    expect(commits()[0].source).toEqual({ kind: 'csv', path: '/l.csv', delimiter: null, encoding: null, header: null });
    expect(screen.getByRole('alert').textContent).toBe("La source a changé depuis l'aperçu : relancez l'import.");
    expect(screen.getByText('2 lignes à importer')).toBeTruthy();
    expect(button('Importer').disabled).toBe(false);
    expect(onDone).not.toHaveBeenCalled();
  });

  it('shows the rows a large commit has gone through while it runs, and nothing for a small one', async () => {
    for (const record of [{ done: 150000, total: 1200000 }, null]) {
      const pending = deferred<{ info: DocInfo; report: ImportReport }>();
      host.op('import_preview', () => csvPreview());
      host.op('import_commit', () => pending.promise);
      host.op('import_progress', () => record);
      open();
      await chooseFile('Fichier CSV', '/grande.csv');
      fireEvent.click(button('Importer'));
      await settle();
      const shown = screen.queryByRole('status');
      if (record) expect(shown?.textContent?.replace(/\s/g, ' ')).toBe('150 000 lignes sur 1 200 000');
      else expect(shown).toBeNull();
      pending.resolve({ info: docInfo(), report });
      await settle();
      expect(screen.queryByRole('status')).toBeNull();
      cleanup();
    }
    expect(onDone).toHaveBeenCalledTimes(2);
  });

  it('disables every way out and on while a preview runs', async () => {
    const pending = deferred<ImportPreview>();
    host.op('import_preview', () => pending.promise);
    open();
    await chooseFile('Fichier Excel', '/b.xlsx');
    for (const name of ['Fermer', 'Annuler', 'Suivant', 'Fichier CSV']) expect(button(name).disabled).toBe(true);
    expect(document.querySelector('.spinner')).not.toBeNull();
    fireEvent.click(button('Fermer'));
    expect(onClose).not.toHaveBeenCalled();

    pending.resolve(csvPreview({ sheets: ['Feuil1'], sheet: 'Feuil1', delimiter: null, encoding: null }));
    await settle();
    expect(document.querySelector('.spinner')).toBeNull();
    expect(button('Annuler').disabled).toBe(false);
    fireEvent.click(button('Annuler'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('stays on the source step when the file dialog is cancelled', async () => {
    open();
    await chooseFile('Contacts d\'une autre campagne', null);
    expect(previews()).toEqual([]);
    expect(title()).toBe('Importer des destinataires');
    expect(button('Suivant').disabled).toBe(false);
  });
});

describe('the other sources', () => {
  it('reads pasted text from its own step, never links it, and returns to the text kept', async () => {
    host.op('import_preview', () =>
      csvPreview({ headers: ['Numéro'], sample: [], totalRows: 0, mapping: [{ kind: 'phone' }], phonesOnly: true, delimiter: null, encoding: null }),
    );
    open();
    fireEvent.click(button('Copier / coller'));
    expect(title()).toBe('Importer des destinataires : Copier / coller');
    const area = screen.getByRole('textbox') as HTMLTextAreaElement;
    expect(document.activeElement).toBe(area);
    expect(area.placeholder).toBe('06 12 34 56 78\n+33 6 98 76 54 32 ; 07 11 22 33 44');
    fireEvent.change(area, { target: { value: '   ' } });
    expect(button('Suivant').disabled).toBe(true);
    fireEvent.change(area, { target: { value: 'Appelez Paul demain' } });
    fireEvent.click(button('Suivant'));
    await settle();

    expect(previews()).toEqual([{ kind: 'paste', text: 'Appelez Paul demain' }]);
    expect(screen.getByText('Aucun numéro de téléphone trouvé dans le texte collé.')).toBeTruthy();
    expect(button('Importer').disabled).toBe(true);
    expect((screen.getByLabelText('Numéro') as HTMLSelectElement).disabled).toBe(true);
    expect(screen.queryByLabelText('Garder le lien avec cette source')).toBeNull();
    expect(screen.queryByLabelText('Séparateur')).toBeNull();

    fireEvent.click(button('Précédent'));
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('Appelez Paul demain');
    fireEvent.click(button('Précédent'));
    expect(title()).toBe('Importer des destinataires');
  });

  it('sends link false for pasted text even on an empty campaign', async () => {
    host.op('import_preview', () =>
      csvPreview({ headers: ['Numéro'], sample: [['0612345678']], totalRows: 3, mapping: [{ kind: 'phone' }], phonesOnly: true }),
    );
    host.op('import_commit', () => ({ info: docInfo(), report }));
    open(docInfo());
    fireEvent.click(button('Copier / coller'));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '0612345678 0698765432 0711223344' } });
    fireEvent.click(button('Suivant'));
    await settle();
    expect(screen.getByText('3 numéros de téléphone trouvés dans le texte collé.')).toBeTruthy();
    expect(screen.getByText('Aperçu des 1 premières lignes sur 3.')).toBeTruthy();
    fireEvent.click(button('Importer'));
    await settle();
    expect(commits()[0]).toMatchObject({ source: { kind: 'paste' }, link: false });
  });

  it('offers the sheets of a workbook with more than one, and reads the one chosen', async () => {
    const book = (sheet: string) =>
      csvPreview({ sheets: ['Clients', 'Prospects'], sheet, delimiter: null, encoding: null, header: false });
    host.op('import_preview', (args) => book(((args.source as { sheet: string | null }).sheet ?? 'Clients')));
    open();
    await chooseFile('Fichier Excel', '/b.xlsx');
    expect(previews()).toEqual([{ kind: 'excel', path: '/b.xlsx', sheet: null, header: null }]);
    expect(screen.queryByLabelText('Séparateur')).toBeNull();
    fireEvent.change(screen.getByLabelText('Feuille'), { target: { value: 'Prospects' } });
    await settle();
    expect(previews()[1]).toEqual({ kind: 'excel', path: '/b.xlsx', sheet: 'Prospects', header: false });
    expect((screen.getByLabelText('Feuille') as HTMLSelectElement).value).toBe('Prospects');

    cleanup();
    host.op('import_preview', () => csvPreview({ sheets: ['Seule'], sheet: 'Seule', delimiter: null, encoding: null }));
    open();
    await chooseFile('Fichier Excel', '/c.xlsx');
    expect(screen.queryByLabelText('Feuille')).toBeNull();
    expect(screen.getByLabelText('La première ligne contient les titres')).toBeTruthy();
  });

  it('reads a vCard file or another campaign without reading options', async () => {
    host.op('import_preview', () => csvPreview({ delimiter: null, encoding: null }));
    open();
    await chooseFile('Fichiers vCard (vcf)', '/c.vcf');
    expect(previews()).toEqual([{ kind: 'vcard', path: '/c.vcf' }]);
    expect(screen.queryByLabelText('La première ligne contient les titres')).toBeNull();
    fireEvent.click(button('Précédent'));
    await chooseFile("Contacts d'une autre campagne", '/a.tolvix');
    expect(previews()[1]).toEqual({ kind: 'campaign', path: '/a.tolvix' });
    expect(title()).toBe("Importer des destinataires : Contacts d'une autre campagne");
  });
});

describe('the paste area', () => {
  it('takes back a change with Ctrl+Z and gives it again with Ctrl+Y, without the browser own undo', () => {
    open();
    fireEvent.click(button('Copier / coller'));
    const area = () => screen.getByRole('textbox') as HTMLTextAreaElement;
    fireEvent.change(area(), { target: { value: '0612345678' } });
    fireEvent.change(area(), { target: { value: '0612345678\n0698765432' } });
    const undo = new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void area().dispatchEvent(undo));
    expect(undo.defaultPrevented).toBe(true);
    expect(area().value).toBe('0612345678');
    fireEvent.keyDown(area(), { key: 'z', ctrlKey: true });
    expect(area().value).toBe('');
    fireEvent.keyDown(area(), { key: 'y', ctrlKey: true });
    fireEvent.keyDown(area(), { key: 'Z', ctrlKey: true, shiftKey: true });
    expect(area().value).toBe('0612345678\n0698765432');
  });
});

describe('the import dialog with a connector', () => {
  const stagedPreview = csvPreview({ headers: ['nom', 'portable'], mapping: [{ kind: 'ignore' }, { kind: 'phone' }], delimiter: null, encoding: null });
  const connection = (password: string | null) => ({ host: 'db.example', port: null, database: 'crm', user: 'lecture', password, tls: false });

  beforeEach(() => {
    host.op('connector_saved', () => ({ host: 'db.example', port: null, database: 'crm', user: 'lecture', tls: false, savedSecrets: ['password'] }));
    host.op('mysql_tables', () => [
      { name: 'clients', kind: 'table' },
      { name: 'actifs', kind: 'vue' },
    ]);
    host.op('import_stage_mysql', () => stagedPreview);
    host.op('import_stage_list', () => stagedPreview);
    host.op('api_lists', () => [{ ListId: 501, ListName: 'Clients fidèles', NbContacts: 3 }]);
  });
  afterEach(() => {
    backEnd.accountLists = true;
  });

  it('offers every connector form, and the account lists only while their work is on', () => {
    backEnd.accountLists = false;
    open();
    const lists = button('Mes listes');
    expect(lists.disabled).toBe(true);
    expect(lists.title).toBe('Pas encore disponible dans cette version.');
    for (const name of ['MySQL', 'E-deal', 'Prestashop', 'WooCommerce', 'HelloAsso', 'Weezevent', 'Axonaut'])
      expect(button(name).disabled, name).toBe(false);
  });

  it('lists the tables with the saved settings, sends null for the untouched password and comes back to the form', async () => {
    open();
    fireEvent.click(button('MySQL'));
    await settle();
    expect(title()).toBe('Importer des destinataires : MySQL');
    const password = screen.getByLabelText('Mot de passe :') as HTMLInputElement;
    expect(password.value).toBe('');
    expect(password.placeholder).toBe('(enregistré : laissez vide pour le garder)');
    expect(button('Suivant').disabled).toBe(true);

    fireEvent.click(button('Connexion'));
    await settle();
    // The saved record had no port: the form shows and sends the default.
    expect(host.ops().find((o) => o.cmd === 'mysql_tables')?.args).toEqual({ connection: { ...connection(null), port: 3306 }, save: true });
    fireEvent.click(screen.getByText('clients'));
    expect(button('Suivant').disabled).toBe(false);
    fireEvent.click(button('Suivant'));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'import_stage_mysql')?.args).toEqual({
      connection: { ...connection(null), port: 3306 },
      table: 'clients',
      query: null,
    });
    expect(screen.getByText('2 lignes à importer')).toBeTruthy();

    fireEvent.click(button('Précédent'));
    await settle();
    expect(screen.getByLabelText('Serveur :')).toBeTruthy();
    expect(screen.queryByText('clients')).toBeNull();
  });

  it('a typed password, a changed field and a query', async () => {
    open();
    fireEvent.click(button('MySQL'));
    await settle();
    fireEvent.click(button('Connexion'));
    await settle();
    fireEvent.change(screen.getByLabelText('Mot de passe :'), { target: { value: 'neuf' } });
    expect(screen.queryByText('clients')).toBeNull();
    fireEvent.change(screen.getByLabelText('Port'), { target: { value: '33a07' } });
    expect((screen.getByLabelText('Port') as HTMLInputElement).value).toBe('3307');
    fireEvent.click(button('Connexion'));
    await settle();
    fireEvent.click(screen.getByLabelText("Utiliser une requête SQL plutôt qu'une table"));
    expect(button('Suivant').disabled).toBe(true);
    fireEvent.change(screen.getByRole('textbox', { name: "Utiliser une requête SQL plutôt qu'une table" }), {
      target: { value: 'SELECT 1' },
    });
    fireEvent.click(button('Suivant'));
    await settle();
    expect(host.ops().filter((o) => o.cmd === 'import_stage_mysql')[0]?.args).toEqual({
      connection: { ...connection('neuf'), port: 3307 },
      table: null,
      query: 'SELECT 1',
    });
  });

  it('reads an account list on a double click', async () => {
    open();
    fireEvent.click(button('Mes listes'));
    await settle();
    fireEvent.doubleClick(within(screen.getByRole('table', { name: 'Choisissez une liste' })).getByText('Clients fidèles'));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'import_stage_list')?.args).toEqual({ listId: 501 });
    expect(title()).toBe('Importer des destinataires : Mes listes');
  });
  it('Axonaut offers a read only with a kind checked, and keeps a stored key in the back end', async () => {
    host.op('connector_saved', () => ({ customers: true, prospects: false, suppliers: false, savedSecrets: ['key'] }));
    host.op('import_stage_axonaut', () => stagedPreview);
    open();
    fireEvent.click(button('Axonaut'));
    await settle();
    expect((screen.getByLabelText("Clé d'API :") as HTMLInputElement).placeholder).toBe('(enregistré : laissez vide pour le garder)');
    expect(button('Suivant').disabled).toBe(false);
    fireEvent.click(screen.getByLabelText('Les clients'));
    expect(button('Suivant').disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Les fournisseurs'));
    fireEvent.click(button('Suivant'));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'import_stage_axonaut')?.args).toEqual({
      key: null,
      kinds: { customers: false, prospects: false, suppliers: true },
      save: true,
    });
  });

  it('HelloAsso lists the forms of a single organisation at once', async () => {
    host.op('connector_saved', () => null);
    host.op('helloasso_organizations', () => [{ slug: 'club', name: 'Club' }]);
    host.op('helloasso_forms', () => [{ slug: 'adhesion', formType: 'Membership', title: 'Adhésion 2025' }]);
    host.op('import_stage_helloasso', () => stagedPreview);
    open();
    fireEvent.click(button('HelloAsso'));
    await settle();
    expect(button('Connexion').disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Identifiant client (client ID) :'), { target: { value: 'cid' } });
    fireEvent.change(screen.getByLabelText('Secret client :'), { target: { value: 's3' } });
    fireEvent.click(button('Connexion'));
    await settle();
    await settle();
    expect(host.ops().find((o) => o.cmd === 'helloasso_forms')?.args).toEqual({ clientId: 'cid', secret: 's3', org: 'club' });
    fireEvent.doubleClick(within(screen.getByRole('table', { name: 'Formulaire' })).getByText('Adhésion'));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'import_stage_helloasso')?.args).toEqual({
      clientId: 'cid',
      secret: 's3',
      org: 'club',
      formType: 'Membership',
      formSlug: 'adhesion',
      formTitle: 'Adhésion 2025',
    });
  });

  it('Weezevent lists the events again when the finished ones are asked for, and drops the choice', async () => {
    host.op('connector_saved', () => ({ user: 'orga', withClosed: false, savedSecrets: ['apiKey', 'password'] }));
    host.op('weezevent_events', (args) => [
      { id: '1', name: 'Gala', participants: '12', status: 'En vente', start: '2026-06-10' },
      ...(args.withClosed ? [{ id: '2', name: 'Bal passé', participants: '3', status: 'Terminé', start: '2024-01-01' }] : []),
    ]);
    open();
    fireEvent.click(button('Weezevent'));
    await settle();
    fireEvent.click(button('Connexion'));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'weezevent_events')?.args).toEqual({
      apiKey: null,
      user: 'orga',
      password: null,
      withClosed: false,
      save: true,
    });
    fireEvent.click(screen.getByText('Gala'));
    expect(button('Suivant').disabled).toBe(false);
    fireEvent.click(screen.getByLabelText('Afficher aussi les événements terminés'));
    await settle();
    expect(host.ops().filter((o) => o.cmd === 'weezevent_events').at(-1)?.args.withClosed).toBe(true);
    expect(screen.getByText('Bal passé')).toBeTruthy();
    expect(button('Suivant').disabled).toBe(true);
  });

  it('Weezevent offers the finished events after a listing that found none in progress', async () => {
    const none = 'Aucun événement en cours : cochez « Afficher aussi les événements terminés ».';
    host.op('connector_saved', () => null);
    host.op('weezevent_events', (args) => {
      if (!args.withClosed) throw none;
      return [{ id: '2', name: 'Bal passé', participants: '3', status: 'Terminé', start: '2024-01-01' }];
    });
    open();
    fireEvent.click(button('Weezevent'));
    await settle();
    fireEvent.change(screen.getByLabelText("Clé d'API :"), { target: { value: 'k' } });
    fireEvent.change(screen.getByLabelText('Utilisateur :'), { target: { value: 'orga' } });
    fireEvent.change(screen.getByLabelText('Mot de passe :'), { target: { value: ' ' } });
    fireEvent.click(button('Connexion'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(none);
    fireEvent.click(screen.getByLabelText('Afficher aussi les événements terminés'));
    await settle();
    expect(screen.getByText('Bal passé')).toBeTruthy();
    expect(host.ops().filter((o) => o.cmd === 'weezevent_events').at(-1)?.args.password).toBe(' ');
  });
});

describe('the E-deal and WooCommerce forms', () => {
  const stagedPreview = csvPreview({ headers: ['Téléphone'], mapping: [{ kind: 'phone' }], delimiter: null, encoding: null });
  const saved: Record<string, Record<string, unknown>> = {
    edeal: { url: 'https://crm.example/api/', savedSecrets: ['token'] },
    woocommerce: { site: 'boutique.example', shipping: true, savedSecrets: ['key', 'secret'] },
  };
  beforeEach(() => {
    host.op('connector_saved', (args) => saved[String(args.connector)] ?? null);
    host.op('edeal_populations', () => [
      { id: 'P1', name: 'CLIENTS VIP' },
      { id: 'P2', name: 'Prospects' },
    ]);
    host.op('import_stage_edeal', () => stagedPreview);
    host.op('import_stage_woocommerce', () => stagedPreview);
  });

  it('E-deal lists with the stored token, finds a population in any case and reads it on a double click', async () => {
    open();
    fireEvent.click(button('E-deal'));
    await settle();
    expect((screen.getByLabelText('Jeton de sécurité :') as HTMLInputElement).value).toBe('');
    fireEvent.click(button('Connexion'));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'edeal_populations')?.args).toEqual({ url: 'https://crm.example/api/', token: null, save: true });
    fireEvent.change(screen.getByLabelText('Rechercher une population…'), { target: { value: ' vip' } });
    const list = screen.getByRole('table', { name: 'Population (2)' });
    expect(within(list).queryByText('Prospects')).toBeNull();
    fireEvent.doubleClick(within(list).getByText('CLIENTS VIP'));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'import_stage_edeal')?.args).toEqual({
      url: 'https://crm.example/api/',
      token: null,
      populationId: 'P1',
      populationName: 'CLIENTS VIP',
    });
  });

  it('WooCommerce saved with the shipping address shows its options at once and reads with the stored keys', async () => {
    open();
    fireEvent.click(button('WooCommerce'));
    await settle();
    expect((screen.getByLabelText("L'adresse de livraison") as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByRole('button', { name: "Plus d'options…" })).toBeNull();
    fireEvent.change(screen.getByLabelText('Filtrer sur les métadonnées :', { selector: 'select' }), { target: { value: 'drop' } });
    fireEvent.click(button('Suivant'));
    await settle();
    expect(host.ops().find((o) => o.cmd === 'import_stage_woocommerce')?.args).toEqual({
      site: 'boutique.example',
      key: null,
      secret: null,
      options: { billing: true, shipping: true, metaFilter: '', metaKeep: false },
      save: true,
    });
  });
});
