// The first step of a campaign: the recipient list with its toolbar, filters, grid, search pane and row tools.
import {
  Ban,
  ChevronDown,
  Columns3,
  CopyMinus,
  Download,
  Eraser,
  Funnel,
  Highlighter,
  ListChecks,
  OctagonX,
  PhoneOff,
  Redo2,
  Search,
  ShieldOff,
  Sigma,
  SquareCheckBig,
  Tags,
  Trash,
  Undo2,
  Upload,
  UserPlus,
  Users,
  Wrench,
  X,
  type LucideIcon,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { errorText } from '../../foundation/bridge';
import { displayNumbers, docApi, listsApi, sendApi } from '../../foundation/bridge/operations';
import type { DocInfo, Field, Target } from '../../foundation/bridge/records';
import { confirmDanger, useFocusTarget } from '../../foundation/dialogs';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trContext, trCount } from '../../foundation/i18n';
import { finderActive, highlightCodes, highlightColor, stateLabel, type Finder, type RecipientState, type ViewSpec } from '../../foundation/labels';
import { backEnd, focusKeys, notBuiltTitle, type ShellApi } from '../../shell/registry';
import { commandKey, isMac, menuItem, type Command } from '../../widgets/commands';
import { useCommandKeys } from '../../widgets/useCommandKeys';
import { recipientCommands } from './commands';
import { PopupMenu, type MenuItem } from '../../widgets/PopupMenu';
import type { RowScope } from '../../widgets/rowScope';
import { BulkUpdateDialog } from './BulkUpdateDialog';
import { ExportDialog } from './ExportDialog';
import { ColumnsDialog } from './ColumnsDialog';
import { FinderQueue } from './finderSync';
import { highlightLabelOf } from './highlightLabel';
import { recipientsParts } from './parts';
import { RecipientGrid, type FocusRequest } from './RecipientGrid';
import { ReplaceDialog } from './ReplaceDialog';
import { SearchPane } from './SearchPane';
import { allSelected, noSelection, selectedCount, selectionTarget, nextSort, type Selection } from './selection';
import { typeAhead } from './typeAhead';
import { whileWorking } from './working';
import './recipients.css';

type DialogName = 'columns' | 'functions' | 'refresh' | 'export' | 'bulk' | 'replace';
type PurgeState = 'duplicate' | 'invalid' | 'blacklist' | 'bouncelist' | 'filtered';

const menuStates: RecipientState[] = ['ok', 'duplicate', 'invalid', 'blacklist', 'bouncelist', 'filtered'];
const maxTestNumbers = 10;

export function viewFiltered(view: ViewSpec): boolean {
  return finderActive(view.finder) || (view.search ?? '') !== '' || view.state !== null || view.highlight !== null;
}

export function RecipientsPage(shell: ShellApi) {
  const { info, version, onInfo, onToast } = shell;
  const [selection, setSelection] = useState<Selection>(noSelection);
  const [lastIndex, setLastIndex] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ items: MenuItem[]; x: number; y: number } | null>(null);
  const [searchOpen, setSearchOpen] = useState(() => finderActive(info.view.finder));
  const [searchFocus, setSearchFocus] = useState(0);
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const [focus, setFocus] = useState<FocusRequest | null>(null);
  const importTarget = useFocusTarget<HTMLButtonElement>(focusKeys.import);

  const latest = useRef(shell);
  latest.current = shell;
  const toastError = useCallback((e: unknown) => latest.current.onToast(errorText(e), false, { level: 'error' }), []);

  const count = selectedCount(selection, info.viewLen);
  const target: Target = selectionTarget(selection);
  const filtered = viewFiltered(info.view);
  const scope: RowScope = {
    selection: count > 0 ? { target, count } : null,
    view: filtered ? info.viewLen : null,
    total: info.counts.total,
  };
  const mac = isMac();
  const hlName = (code: number) => highlightLabelOf(info, code);

  // Every call the page waits on shows the status bar's busy text once it is slow.
  const working = useCallback(<T,>(step: () => Promise<T>, text?: string) => whileWorking(latest.current.runBusy, text ?? tr('Traitement en cours…'), step), []);

  const run = useCallback(
    async <T,>(step: () => Promise<T>, text?: string): Promise<T | null> => {
      try {
        return await working(step, text);
      } catch (e) {
        toastError(e);
        return null;
      }
    },
    [toastError, working],
  );

  const addRow = useCallback(async () => {
    typeAhead.start();
    try {
      const r = await docApi.addRow();
      latest.current.onInfo(r.info);
      const id = r.ids[0];
      setSelection({ all: false, ids: [id] });
      if (r.index === null || r.index === undefined) typeAhead.stop();
      else setFocus({ index: r.index, id, edit: true, nonce: Date.now() });
    } catch (e) {
      typeAhead.stop();
      toastError(e);
    }
  }, [toastError]);

  const deleteSelection = async () => {
    const n = count;
    if (n === 0) return;
    if (n > 1) {
      const ok = await confirmDanger(
        tr('Supprimer des destinataires'),
        tr('Supprimer {n} destinataires de la liste ? Annuler (Ctrl+Z) les remet dans la liste.', { n: formatNumber(n) }),
        tr('Supprimer'),
      );
      if (!ok) return;
    }
    const sent = target;
    try {
      onInfo(await working(() => docApi.deleteRows(sent), tr('Suppression…')));
      onToast(trCount(n, '{n} destinataire supprimé.', '{n} destinataires supprimés.'));
    } catch (e) {
      toastError(e);
    } finally {
      setSelection(noSelection);
    }
  };

  const duplicateSelection = async () => {
    if (count === 0) return;
    const r = await run(() => docApi.duplicateRows(target));
    if (!r) return;
    onInfo(r.info);
    setSelection({ all: false, ids: [...r.ids] });
    if (r.index !== null && r.index !== undefined && r.ids.length > 0) setFocus({ index: r.index, id: r.ids[0], edit: false, nonce: Date.now() });
    onToast(trCount(r.ids.length, '{n} destinataire dupliqué en fin de liste.', '{n} destinataires dupliqués en fin de liste.'));
  };

  const highlight = async (code: number | null) => {
    if (count === 0) return;
    const r = await run(() => docApi.highlight(target, code));
    if (r) onInfo(r);
  };

  const purge = async (state: PurgeState) => {
    const t = info.counts[state];
    if (!t) return onToast(tr('Rien à supprimer.'));
    const label = tr(stateLabel[state]);
    const text =
      state === 'duplicate'
        ? trCount(t, 'Supprimer le doublon (la première occurrence de chaque numéro est conservée) ?', 'Supprimer les {n} doublons (la première occurrence de chaque numéro est conservée) ?')
        : trCount(t, 'Supprimer la ligne « {state} » ?', 'Supprimer les {n} lignes « {state} » ?', { state: label });
    if (!(await confirmDanger(tr('Nettoyer la liste'), text, tr('Supprimer')))) return;
    const r = await run(() => docApi.purge(state), tr('Suppression…'));
    if (!r) return;
    onInfo(r.info);
    setSelection(noSelection);
    onToast(trCount(r.removed, '{n} ligne supprimée.', '{n} lignes supprimées.'));
  };

  const markSent = async (aimed: Target, t: number, sent: boolean) => {
    if (t === 0) return;
    const r = await run(() => docApi.setSent(aimed, sent));
    if (!r) return;
    onInfo(r.info);
    if (r.changed > 0)
      onToast(
        sent
          ? trCount(r.changed, '{n} destinataire marqué comme envoyé (Ctrl+Z pour annuler).', '{n} destinataires marqués comme envoyés (Ctrl+Z pour annuler).')
          : trCount(
              r.changed,
              '{n} destinataire marqué comme non envoyé : il recevra le prochain envoi (Ctrl+Z pour annuler).',
              '{n} destinataires marqués comme non envoyés : ils recevront le prochain envoi (Ctrl+Z pour annuler).',
            ),
      );
    else
      onToast(
        sent
          ? trCount(t, 'Déjà envoyé : aucun changement.', 'Déjà envoyés : aucun changement.')
          : trCount(t, 'Pas encore envoyé : aucun changement.', 'Pas encore envoyés : aucun changement.'),
      );
  };

  const markTest = async () => {
    try {
      const numbers = await listsApi.rowsNumbers(target);
      const state = (await sendApi.state()) as { testNumbers?: unknown };
      const current = Array.isArray(state?.testNumbers) ? state.testNumbers.filter((n): n is string => typeof n === 'string') : [];
      const digits = (s: string) => s.replace(/\D/g, '');
      const known = new Set(current.map(digits));
      const fresh: string[] = [];
      for (const n of numbers) {
        if (known.has(digits(n))) continue;
        known.add(digits(n));
        fresh.push(n);
      }
      if (current.length + fresh.length > maxTestNumbers) return onToast(tr('Au plus 10 numéros de test : sélectionnez moins de lignes.'), true);
      if (fresh.length === 0) return onToast(tr('Ces numéros sont déjà des numéros de test.'));
      const r = (await sendApi.setTestNumbers([...current, ...(await displayNumbers(fresh))])) as { info: DocInfo };
      onInfo(r.info);
      onToast(
        trCount(fresh.length, '{n} numéro ajouté aux numéros de test (page Filtres & envoi).', '{n} numéros ajoutés aux numéros de test (page Filtres & envoi).'),
      );
    } catch (e) {
      onToast(errorText(e), true, { level: 'error' });
    }
  };

  const undoRedo = useCallback(
    async (redo: boolean) => {
      try {
        const r = redo
          ? await working(() => docApi.redo(), tr('Rétablissement…'))
          : await working(() => docApi.undo(), trContext('défaire', 'Annulation…'));
        if (!r || r.label === null || r.label === undefined) return;
        setSelection(noSelection);
        latest.current.onInfo(r.info);
        latest.current.onToast(redo ? tr('Rétabli : {label}.', { label: tr(r.label) }) : tr('Annulé : {label}.', { label: tr(r.label) }));
      } catch (e) {
        toastError(e);
      }
    },
    [toastError, working],
  );

  const setView = async (changes: Partial<ViewSpec>) => {
    setSelection(noSelection);
    const r = await run(() => docApi.setView({ ...latest.current.info.view, ...changes }), tr('Mise à jour de la liste…'));
    if (r) onInfo(r);
  };

  // Finder changes go out one at a time against the view as it stands when each is sent.
  const finders = useMemo(
    () =>
      new FinderQueue(async (finder) => {
        try {
          const spec = { ...latest.current.info.view, search: '', finder: finder as Finder | null };
          latest.current.onInfo(await working(() => docApi.setView(spec), tr('Mise à jour de la liste…')));
        } catch (e) {
          toastError(e);
        }
      }),
    [toastError, working],
  );
  const changeFinder = useCallback(
    (finder: Finder | null) => {
      setSelection(noSelection);
      finders.push(finder);
    },
    [finders],
  );

  const openSearch = useCallback(() => {
    setSearchOpen(true);
    setSearchFocus((n) => n + 1);
  }, []);

  const preview = useCallback(() => latest.current.onPreview(lastIndexRef.current ?? 0), []);
  const lastIndexRef = useRef<number | null>(null);
  lastIndexRef.current = lastIndex;

  useEffect(() => () => typeAhead.stop(), []);

  const noSel = count === 0;
  const undoLabel = info.undo ? tr('Annuler {action}', { action: info.undo }) : trContext('défaire', 'Annuler');
  const redoLabel = info.redo ? tr('Rétablir {action}', { action: info.redo }) : tr('Rétablir');

  // Every command with a key, read by the toolbar, the menus and the page's one key handler.
  const commands = recipientCommands({
    mac,
    selected: !noSel,
    undo: undoLabel,
    redo: redoLabel,
    canUndo: Boolean(info.undo),
    canRedo: Boolean(info.redo),
    addRow: () => void addRow(),
    deleteSelection: () => void deleteSelection(),
    duplicateSelection: () => void duplicateSelection(),
    selectAll: () => setSelection(allSelected),
    undoRedo: (redo) => void undoRedo(redo),
    importFile: () => latest.current.onImport(),
    openSearch,
    preview,
  });
  useCommandKeys(Object.values(commands));

  const item = (command: Command, extra?: Partial<MenuItem>) => menuItem(command, mac, extra);
  const rowCommands = (): MenuItem[] => [item(commands.add), item(commands.delete), item(commands.duplicate)];
  const undoItems = (): MenuItem[] => [item(commands.undo, { separatorBefore: true }), item(commands.redo)];
  const highlightItems = (): MenuItem[] => [
    ...highlightCodes.map((code) => ({ label: hlName(code), swatch: highlightColor(code) ?? undefined, disabled: noSel, onClick: () => void highlight(code) })),
    { label: tr('Effacer le surlignage'), icon: Eraser, separatorBefore: true, disabled: noSel, onClick: () => void highlight(null) },
  ];
  const selectAllItem = (separatorBefore: boolean, disabled = false): MenuItem => item(commands.selectAll, { separatorBefore, disabled });
  const blocklistItems = (kind: 'blacklist' | 'bouncelist'): MenuItem[] => {
    const act = shell.onListAction;
    const off = noSel || !act;
    const title = act ? undefined : notBuiltTitle();
    const [add, remove] =
      kind === 'blacklist'
        ? [tr('Ajouter la sélection aux désabonnés…'), tr('Retirer la sélection des désabonnés…')]
        : [tr('Ajouter la sélection à la liste des NPAI…'), tr('Retirer la sélection de la liste des NPAI…')];
    return [
      { label: add, disabled: off, title, onClick: () => act?.(kind, true, target) },
      { label: remove, disabled: off, title, onClick: () => act?.(kind, false, target) },
    ];
  };
  const cleanItems = (): MenuItem[] => {
    const c = info.counts;
    const items: MenuItem[] = [
      { label: tr('Dédoublonner ({n})', { n: formatNumber(c.duplicate) }), icon: CopyMinus, onClick: () => void purge('duplicate') },
      { label: tr('Supprimer les numéros invalides ({n})', { n: formatNumber(c.invalid) }), icon: Trash, onClick: () => void purge('invalid') },
      { label: tr('Supprimer les STOP ({n})', { n: formatNumber(c.blacklist) }), icon: Ban, onClick: () => void purge('blacklist') },
      { label: tr('Supprimer les NPAI ({n})', { n: formatNumber(c.bouncelist) }), icon: PhoneOff, onClick: () => void purge('bouncelist') },
    ];
    if (c.filtered > 0)
      items.push({ label: tr("Supprimer les numéros filtrés à l'envoi ({n})", { n: formatNumber(c.filtered) }), icon: ShieldOff, onClick: () => void purge('filtered') });
    items.push({
      label: tr('Afficher uniquement…'),
      icon: Funnel,
      separatorBefore: true,
      submenu: [
        ...menuStates.map((s) => ({ label: `${tr(stateLabel[s])} (${formatNumber(c[s])})`, onClick: () => void setView({ state: s }) })),
        ...highlightCodes.map((code, i) => ({
          label: tr('Surlignées : {name}', { name: hlName(code) }),
          swatch: highlightColor(code) ?? undefined,
          separatorBefore: i === 0,
          onClick: () => void setView({ highlight: code }),
        })),
      ],
    });
    return items;
  };

  const openMenuUnder = (e: ReactMouseEvent<HTMLElement>, items: MenuItem[]) => {
    const r = e.currentTarget.getBoundingClientRect();
    setMenu({ items, x: r.left, y: r.bottom + 2 });
  };

  const onContextMenu = (x: number, y: number, index: number | null) => {
    const items: MenuItem[] =
      index === null
        ? [
            rowCommands()[0],
            ...undoItems(),
            item(commands.import, { separatorBefore: true }),
            item(commands.search, { separatorBefore: true }),
            selectAllItem(true, info.counts.total === 0),
          ]
        : [
            ...rowCommands(),
            ...undoItems(),
            item(commands.import, { separatorBefore: true }),
            { label: tr('Surligner…'), icon: Highlighter, separatorBefore: true, submenu: highlightItems() },
            item(commands.search, { separatorBefore: true }),
            item(commands.preview, { separatorBefore: true, onClick: () => latest.current.onPreview(index) }),
            { label: tr('Désabonnés (STOP)…'), icon: OctagonX, separatorBefore: true, submenu: blocklistItems('blacklist') },
            { label: tr('Numéros invalides (NPAI)…'), icon: PhoneOff, submenu: blocklistItems('bouncelist') },
            {
              label: tr('Marquer…'),
              icon: Tags,
              separatorBefore: true,
              submenu: [
                { label: tr('Comme envoyé'), disabled: noSel, onClick: () => void markSent(target, count, true) },
                { label: tr('Comme non envoyé'), disabled: noSel, onClick: () => void markSent(target, count, false) },
                {
                  label: tr('Comme destinataire de test'),
                  disabled: noSel || !backEnd.testNumbers,
                  title: backEnd.testNumbers ? undefined : notBuiltTitle(),
                  separatorBefore: true,
                  onClick: () => void markTest(),
                },
              ],
            },
            {
              label: tr('Mise à jour groupée…'),
              icon: ListChecks,
              separatorBefore: true,
              disabled: noSel || info.columns.length === 0,
              onClick: () => setDialog('bulk'),
            },
            {
              label: tr('Sélectionner…'),
              icon: SquareCheckBig,
              separatorBefore: true,
              onClick: () => {
                openSearch();
                onToast(tr('Choisissez les critères, puis « Sélectionner » en bas du volet.'));
              },
            },
            selectAllItem(false),
          ];
    if (index !== null) setLastIndex(index);
    setMenu({ items, x, y });
  };

  const onEdit = useCallback(async (id: number, field: Field, value: string) => {
    latest.current.onInfo(await working(() => docApi.updateRow(id, field, value)));
  }, [working]);

  const dropButton = (label: string, Icon: LucideIcon, items: () => MenuItem[], options: { show?: string; disabled?: boolean } = {}) => (
    <button type="button" className="tb-button" data-show={options.show} disabled={options.disabled} onClick={(e) => openMenuUnder(e, items())}>
      <Icon size={16} aria-hidden /> {label} <ChevronDown size={13} aria-hidden />
    </button>
  );

  const Functions = recipientsParts.FunctionsDialog;
  const Refresh = recipientsParts.SourceRefreshDialog;
  const Banner = recipientsParts.LinkedListBanner;
  const dialogProps = { info, version, scope, onInfo, onToast: (text: string, long?: boolean) => onToast(text, long), onClose: () => setDialog(null) };
  const finderOn = finderActive(info.view.finder) || (info.view.search ?? '') !== '';

  return (
    <div className="work-fill recipients-page">
      <div className="rc-toolbar" role="toolbar">
        <button type="button" className="tb-button" data-show="import" onClick={() => shell.onImport()}>
          <Download size={16} aria-hidden /> {tr('Importer…')}
        </button>
        <button
          type="button"
          className="tb-button"
          disabled={info.counts.total === 0}
          onClick={() => setDialog('export')}
        >
          <Upload size={16} aria-hidden /> {tr('Exporter…')}
        </button>
        <button
          type="button"
          className="tb-button icon-only"
          disabled={!info.undo}
          aria-label={trContext('défaire', 'Annuler')}
          title={info.undo ? tr('Annuler {action} ({shortcut})', { action: info.undo, shortcut: commandKey(commands.undo, mac) }) : tr('Rien à annuler')}
          onClick={() => void undoRedo(false)}
        >
          <Undo2 size={16} aria-hidden />
        </button>
        <button
          type="button"
          className="tb-button icon-only"
          disabled={!info.redo}
          aria-label={tr('Rétablir')}
          title={info.redo ? tr('Rétablir {action} ({shortcut})', { action: info.redo, shortcut: commandKey(commands.redo, mac) }) : tr('Rien à rétablir')}
          onClick={() => void undoRedo(true)}
        >
          <Redo2 size={16} aria-hidden />
        </button>
        <button type="button" className="tb-button" onClick={() => setDialog('columns')}>
          <Columns3 size={16} aria-hidden /> {tr('Colonnes')}
        </button>
        <button
          type="button"
          className="tb-button"
          disabled={!Functions}
          title={Functions ? tr('Fonctions de personnalisation : un texte choisi selon chaque destinataire') : notBuiltTitle()}
          onClick={() => setDialog('functions')}
        >
          <Sigma size={16} aria-hidden /> {tr('Fonctions')}
          {info.functions.length > 0 ? ` (${info.functions.length})` : ''}
        </button>
        {dropButton(tr('Destinataires'), Users, () => [...rowCommands(), ...undoItems(), selectAllItem(true)])}
        {dropButton(tr('Outils'), Wrench, () => [
          { label: tr('Mise à jour groupée…'), icon: ListChecks, disabled: info.columns.length === 0, onClick: () => setDialog('bulk') },
          { label: tr('Rechercher / remplacer…'), icon: Search, onClick: () => setDialog('replace') },
          { label: tr('Exporter la liste…'), icon: Upload, onClick: () => setDialog('export') },
        ])}
        {dropButton(tr('Vérifier / nettoyer'), SquareCheckBig, cleanItems, { show: 'clean' })}
        {dropButton(tr('Surligner'), Highlighter, highlightItems, { disabled: noSel })}
        <button
          type="button"
          className={`tb-button${searchOpen ? ' pressed' : ''}`}
          aria-pressed={searchOpen}
          title={tr('Rechercher ({shortcut})', { shortcut: commandKey(commands.search, mac) })}
          onClick={() => (searchOpen ? setSearchOpen(false) : openSearch())}
        >
          <Search size={16} aria-hidden /> {tr('Rechercher')}
        </button>
        {count > 0 ? (
          <span className="rc-selected" title={trCount(count, '{n} sélectionné', '{n} sélectionnés')}>
            {trCount(count, '{n} sélectionné', '{n} sélectionnés')}
          </span>
        ) : null}
      </div>
      {filtered ? (
        <div className="rc-filterbar">
          {finderOn ? (
            <span className="filter-tag">
              {tr('Recherche en cours')}
              <button type="button" className="icon-button" aria-label={tr('Effacer la recherche')} onClick={() => changeFinder(null)}>
                <X size={12} aria-hidden />
              </button>
            </span>
          ) : null}
          {info.view.state !== null ? (
            <span className="filter-tag">
              {tr('Uniquement : {state}', { state: tr(stateLabel[info.view.state as RecipientState] ?? info.view.state) })}
              <button type="button" className="icon-button" aria-label={tr('Retirer le filtre')} onClick={() => void setView({ state: null })}>
                <X size={12} aria-hidden />
              </button>
            </span>
          ) : null}
          {info.view.highlight !== null ? (
            <span className="filter-tag">
              <span className="swatch" style={{ background: highlightColor(info.view.highlight) ?? undefined }} />
              {tr('Surlignées : {name}', { name: hlName(info.view.highlight) })}
              <button type="button" className="icon-button" aria-label={tr('Retirer le filtre')} onClick={() => void setView({ highlight: null })}>
                <X size={12} aria-hidden />
              </button>
            </span>
          ) : null}
          <span className="rc-count">{trCount(info.viewLen, '{n} ligne sur {total}', '{n} lignes sur {total}', { total: formatNumber(info.counts.total) })}</span>
        </div>
      ) : null}
      {Banner && info.listSource ? <Banner info={info} onInfo={onInfo} onToast={onToast} onRefresh={() => setDialog('refresh')} /> : null}
      <div className="rc-body">
        {info.counts.total === 0 ? (
          <div className="rc-empty">
            <UserPlus size={40} className="ico-dim" aria-hidden />
            <h2>{tr('Aucun destinataire')}</h2>
            <p>{tr('Importez une liste, collez des numéros ou ajoutez une ligne (F2) pour commencer cette campagne.')}</p>
            <div className="rc-empty-actions">
              <button ref={importTarget} type="button" className="btn btn-primary" onClick={() => shell.onImport()}>
                {tr('Importer des destinataires')}
              </button>
              <button type="button" className="btn" onClick={() => void addRow()}>
                {tr('Ajouter une ligne')}
              </button>
            </div>
          </div>
        ) : (
          <RecipientGrid
            columns={info.columns}
            viewLen={info.viewLen}
            emptyText={tr('Aucun destinataire ne correspond à la recherche ou aux filtres.')}
            version={version}
            sortBy={info.view.sortBy}
            sortAsc={info.view.sortAsc}
            selection={selection}
            focus={focus}
            onSelectionChange={setSelection}
            onSort={(key) => void setView(nextSort(info.view, key))}
            onEdit={onEdit}
            onWidth={(id, width) => void run(() => docApi.setColumnWidth(id, width)).then((r) => r && onInfo(r))}
            onContextMenu={onContextMenu}
            onRowFocus={setLastIndex}
            onSent={(id, sent) => void markSent({ kind: 'ids', ids: [id] }, 1, sent)}
            onError={toastError}
          />
        )}
        {searchOpen ? (
          <SearchPane
            columns={info.columns}
            finder={info.view.finder}
            results={info.viewLen}
            total={info.counts.total}
            highlightLabel={hlName}
            onChange={changeFinder}
            onSelectAll={() => setSelection(allSelected)}
            onClose={() => setSearchOpen(false)}
            focusCounter={searchFocus}
            version={version}
          />
        ) : null}
      </div>
      {menu ? <PopupMenu items={menu.items} x={menu.x} y={menu.y} onClose={() => setMenu(null)} /> : null}
      {dialog === 'columns' ? <ColumnsDialog info={info} onInfo={onInfo} onClose={() => setDialog(null)} /> : null}
      {dialog === 'bulk' ? <BulkUpdateDialog {...dialogProps} /> : null}
      {dialog === 'replace' ? <ReplaceDialog {...dialogProps} /> : null}
      {dialog === 'functions' && Functions ? <Functions {...dialogProps} /> : null}
      {dialog === 'export' ? <ExportDialog {...dialogProps} /> : null}
      {dialog === 'refresh' && Refresh ? <Refresh {...dialogProps} /> : null}
    </div>
  );
}
