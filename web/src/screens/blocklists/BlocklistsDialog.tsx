// "Listes du compte": the local copy of the account's two blocklists, read page by page from the back end,
// searched there, selected across pages, and edited through the back end's list jobs.
//
// Invariants: every answer of `lists_page` and `lists_numbers` carries the load generation it was asked in and
// is dropped when a newer load has started; `asked` holds the pages requested in the current load, so a page is
// asked for once per load; one job at most runs, and while it does nothing closes the dialog.
import { Plus, RefreshCw, Search, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { errorText, insideApp } from '../../foundation/bridge';
import { listsApi } from '../../foundation/bridge/operations';
import type { ListStatus } from '../../foundation/bridge/records';
import { askChoice, confirmDanger, confirmWithCount } from '../../foundation/dialogs';
import { pickExportPath, revealInFolder } from '../../foundation/files';
import { formatDate, formatDateTime } from '../../foundation/format/dates';
import { countryFlag, formatNumber } from '../../foundation/format/numbers';
import { tr, trCount } from '../../foundation/i18n';
import { blocklistLabel, type BlocklistKind } from '../../foundation/labels';
import { commandForKey, isMac, keyTitle, type Command } from '../../widgets/commands';
import { DialogFrame, DialogHead } from '../../widgets/DialogFrame';
import { syncAgeText } from '../../widgets/syncAge';
import { BlocklistAddDialog } from './BlocklistAddDialog';
import { ListJobProgress } from './ListJobProgress';
import { useListJob } from './useListJob';
import {
  addedText,
  descriptions,
  drawnRows,
  emptyText,
  footerCount,
  isMassiveRemoval,
  kinds,
  loadDelay,
  originLabel,
  pageSize,
  pagesToAsk,
  removalTitle,
  removalWarnings,
  removedText,
  rowHeight,
  type ListEntry,
  type ListPageAnswer,
} from './model';
import './blocklists.css';

export interface BlocklistsDialogProps {
  kind: BlocklistKind;
  listsKey: string;
  status: ListStatus[] | null;
  onStatus: (status: ListStatus[]) => void;
  // Marks the open campaign's rows against the lists again.
  onMarkAgain: () => void;
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

interface EditAnswer {
  status?: ListStatus[];
  count?: number;
  rejected?: string[];
  backup?: string | null;
}

const unknownDate = () => tr("Entrée ajoutée avant l'enregistrement de la date et de l'origine.");

// Keys belong to the text the user is typing, except in a check box.
function typingIn(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT') return true;
  return target.tagName === 'INPUT' && (target as HTMLInputElement).type !== 'checkbox';
}

export function BlocklistsDialog({ kind: firstKind, listsKey, status, onStatus, onMarkAgain, onToast, onClose }: BlocklistsDialogProps) {
  const [kind, setKind] = useState<BlocklistKind>(firstKind);
  const [search, setSearch] = useState('');
  const [total, setTotal] = useState(0);
  const [, setFilled] = useState(0);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(400);
  const [reload, setReload] = useState(0);
  const [addOpen, setAddOpen] = useState(false);
  const entries = useRef(new Map<number, ListEntry>());
  const generation = useRef(0);
  const asked = useRef(new Set<number>());
  const anchor = useRef<number | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const mac = isMac();
  const kindStatus = status?.find((s) => s.kind === kind);
  const searching = search.trim() !== '';

  const { busy, job, run } = useListJob(onToast);
  const toast = useRef(onToast);
  toast.current = onToast;

  useEffect(() => dialog.current?.focus(), []);

  useEffect(() => {
    const el = body.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setViewHeight(el.clientHeight || 400));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // A change of account, kind, search or a finished job starts a new load from the first page.
  useEffect(() => {
    const gen = ++generation.current;
    const timer = setTimeout(() => {
      asked.current = new Set([0]);
      listsApi.page(listsKey, kind, search, 0, pageSize).then(
        (answer) => {
          if (gen !== generation.current) return;
          const page = answer as ListPageAnswer;
          entries.current = new Map(page.entries.map((e, i) => [i, e]));
          setTotal(page.total);
          setFilled((n) => n + 1);
          setSelection(new Set());
          anchor.current = null;
          if (body.current) body.current.scrollTop = 0;
          setScrollTop(0);
        },
        (e: unknown) => {
          if (gen === generation.current) toast.current(errorText(e), true);
        },
      );
    }, loadDelay);
    return () => clearTimeout(timer);
  }, [listsKey, kind, search, reload]);

  const [first, end] = drawnRows(scrollTop, viewHeight, total);

  useEffect(() => {
    const gen = generation.current;
    for (const p of pagesToAsk([first, end], (row) => entries.current.has(row), asked.current)) {
      asked.current.add(p);
      listsApi.page(listsKey, kind, search, p * pageSize, pageSize).then(
        (answer) => {
          if (gen !== generation.current) return;
          (answer as ListPageAnswer).entries.forEach((e, i) => entries.current.set(p * pageSize + i, e));
          setFilled((n) => n + 1);
        },
        () => {
          // Its rows stay empty; the next load asks again.
        },
      );
    }
  }, [first, end, listsKey, kind, search]);

  const selectAll = useCallback(async () => {
    if (busy || total === 0) return;
    const gen = generation.current;
    try {
      const numbers = await listsApi.numbers(listsKey, kind, search);
      if (gen === generation.current) setSelection(new Set(numbers));
    } catch (e) {
      onToast(errorText(e), true);
    }
  }, [busy, total, listsKey, kind, search, onToast]);

  const done = useCallback(
    (answer: EditAnswer) => {
      if (Array.isArray(answer.status)) onStatus(answer.status);
      setReload((n) => n + 1);
      onMarkAgain();
    },
    [onStatus, onMarkAgain],
  );

  const remove = useCallback(async () => {
    const numbers = [...selection];
    const n = numbers.length;
    if (n === 0 || busy) return;
    const massive = isMassiveRemoval(n, kindStatus?.count);
    const warning = tr(removalWarnings[kind]);
    const confirmed = massive
      ? await confirmWithCount({
          title: tr('Retrait massif'),
          text: tr(
            'Vous allez retirer {n} entrées. Ce retrait est définitif : une entrée réajoutée revient en « Ajout manuel », sans sa date ni son origine.',
            { n: formatNumber(n) },
          ),
          note: tr('Une copie de ces entrées est enregistrée sur cet ordinateur avant le retrait.'),
          label: tr("Pour confirmer, tapez le nombre d'entrées : {n}", { n: formatNumber(n) }),
          action: tr('Retirer définitivement'),
          notice: warning,
          count: n,
        })
      : await confirmDanger(removalTitle(kind, n), tr('La liste est mise à jour sur le serveur.'), tr('Retirer'), warning);
    if (!confirmed) return;
    let backup: string | null = null;
    let outcome = '';
    await run(tr('Retrait…'), async () => {
      const answer = (await listsApi.remove(listsKey, kind, numbers, massive ? n : undefined)) as EditAnswer;
      done(answer);
      outcome = removedText(kind, answer.count ?? 0);
      backup = answer.backup ?? null;
      if (!backup) onToast(outcome);
    });
    if (!backup) return;
    const path: string = backup;
    const answer = await askChoice({
      title: tr('Retrait massif'),
      text: `${outcome}\n\n${tr('Copie des entrées retirées : {path}', { path })}`,
      buttons: [...(insideApp() ? [{ id: 'show', label: tr('Afficher la copie') }] : []), { id: 'close', label: tr('Fermer'), primary: true }],
      focus: 'close',
    });
    if (answer === 'show') revealInFolder(path).catch((e: unknown) => onToast(errorText(e), true));
  }, [selection, busy, kindStatus, kind, run, listsKey, done, onToast]);

  const add = (what: { text: string } | { file: string }) =>
    void run(tr('Ajout…'), async () => {
      const answer = (await listsApi.add(listsKey, kind, what)) as EditAnswer;
      done(answer);
      setAddOpen(false);
      const toast = addedText(kind, answer.count ?? 0, answer.rejected ?? []);
      onToast(toast.text, toast.long);
    });

  const sync = () =>
    void run(tr('Synchronisation…'), async () => {
      const answer = await listsApi.sync(listsKey, true);
      done(answer);
      if (!answer.done) onToast(tr('Une synchronisation était déjà en cours : la liste sera à jour dans un instant.'));
    });

  const exportList = async () => {
    const path = await pickExportPath('csv', kind === 'blacklist' ? tr('Désabonnés') : tr('Liste NPAI'));
    if (!path) return;
    await run(tr('Export…'), async () => {
      const answer = await listsApi.export(listsKey, kind, path);
      onToast(trCount(answer.rows, '{n} numéro exporté.', '{n} numéros exportés.'));
    });
  };

  const idle = !busy;
  const commands = useMemo(
    () =>
      ({
        add: { id: 'add', label: tr('Ajouter…'), icon: Plus, keys: ['F2'], enabled: idle, title: tr('Ajouter des numéros'), run: () => setAddOpen(true) },
        remove: {
          id: 'remove',
          label: selection.size > 0 ? tr('Retirer ({n})', { n: formatNumber(selection.size) }) : tr('Retirer'),
          icon: Trash2,
          keys: ['Delete', 'Backspace'],
          enabled: idle && selection.size > 0,
          title: tr('Retirer les numéros cochés'),
          run: () => void remove(),
        },
        selectAll: { id: 'selectAll', label: tr('Sélectionner tout'), keys: ['Mod+A'], enabled: true, run: () => void selectAll() },
        search: { id: 'search', label: tr('Rechercher'), keys: ['Mod+F'], run: () => searchField.current?.focus() },
      }) satisfies Record<string, Command>,
    [idle, selection, remove, selectAll],
  );
  const table = Object.values(commands);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.defaultPrevented) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      if (busy || addOpen) return;
      if (selection.size > 0) setSelection(new Set());
      else onClose();
      return;
    }
    if (typingIn(e.target)) return;
    const command = commandForKey(table, e);
    if (!command) return;
    e.preventDefault();
    command.run();
  };

  const clickRow = (row: number, entry: ListEntry | undefined, e: MouseEvent) => {
    if (!entry) return;
    if (e.shiftKey && anchor.current !== null) {
      const [a, b] = anchor.current < row ? [anchor.current, row] : [row, anchor.current];
      const next = new Set(selection);
      for (let r = a; r <= b; r++) {
        const loaded = entries.current.get(r);
        if (loaded) next.add(loaded.msisdn);
      }
      setSelection(next);
      return;
    }
    anchor.current = row;
    if (e.ctrlKey || e.metaKey) toggle(entry.msisdn);
    else setSelection(new Set([entry.msisdn]));
  };

  const toggle = (msisdn: string) =>
    setSelection((s) => {
      const next = new Set(s);
      if (!next.delete(msisdn)) next.add(msisdn);
      return next;
    });

  const rows = [];
  for (let row = first; row < end; row++) {
    const entry = entries.current.get(row);
    const selected = entry !== undefined && selection.has(entry.msisdn);
    rows.push(
      <div
        key={row}
        role="row"
        className={`bl-row${selected ? ' selected' : ''}${entry ? '' : ' pending'}`}
        style={{ top: row * rowHeight }}
        aria-selected={selected}
        onClick={(e) => clickRow(row, entry, e)}
      >
        <span className="bl-cell bl-num">{formatNumber(row + 1)}</span>
        {entry ? (
          <>
            <span className="bl-cell bl-check">
              <input
                type="checkbox"
                checked={selected}
                aria-label={tr('Sélectionner {number}', { number: entry.display })}
                onClick={(e) => e.stopPropagation()}
                onChange={() => {
                  anchor.current = row;
                  toggle(entry.msisdn);
                }}
              />
            </span>
            <span className="bl-cell bl-flag" title={entry.country}>
              {countryFlag(entry.country)}
            </span>
            <span className="bl-cell bl-phone">{entry.display}</span>
            <span className="bl-cell bl-date" title={entry.addedAt ? formatDateTime(entry.addedAt, 'medium') : unknownDate()}>
              {entry.addedAt ? formatDate(entry.addedAt, 'short') : '—'}
            </span>
            {entry.source ? (
              <span className="bl-cell bl-origin">{originLabel(entry.source)}</span>
            ) : (
              <span className="bl-cell bl-origin muted" title={unknownDate()}>
                {tr('Ajout ancien')}
              </span>
            )}
          </>
        ) : null}
      </div>,
    );
  }

  const footer = [footerCount(total, searching)];
  if (selection.size > 0) footer.push(trCount(selection.size, '{n} sélectionné', '{n} sélectionnés'));
  footer.push(syncAgeText(kindStatus?.syncedAt));

  return (
    <>
      <DialogFrame ref={dialog} className="dialog bl-dialog" label={tr('Listes du compte')} tabIndex={-1} onKeyDown={onKeyDown}>
        <DialogHead className="tool-head" title={tr('Listes du compte')} onClose={onClose} closeDisabled={!!busy} />
        <div className="tabs bl-tabs" role="tablist">
          {kinds.map((k) => {
            const s = status?.find((x) => x.kind === k);
            return (
              <button
                key={k}
                type="button"
                role="tab"
                aria-selected={k === kind}
                className={k === kind ? 'tab bl-tab active' : 'tab bl-tab'}
                onClick={() => setKind(k)}
              >
                {tr(blocklistLabel[k])}
                {s ? ` (${formatNumber(s.count)})` : ''}
              </button>
            );
          })}
        </div>
        <p className="bl-description">{tr(descriptions[kind])}</p>
        <div className="bl-toolbar">
          <button
            type="button"
            className="btn"
            disabled={!commands.add.enabled}
            title={keyTitle(commands.add, mac, commands.add.title)}
            onClick={commands.add.run}
          >
            <Plus size={15} className="ico-ok" aria-hidden />
            {commands.add.label}
          </button>
          <button
            type="button"
            className="btn"
            disabled={!commands.remove.enabled}
            title={keyTitle(commands.remove, mac, commands.remove.title)}
            onClick={commands.remove.run}
          >
            <Trash2 size={15} className="ico-ko" aria-hidden />
            {commands.remove.label}
          </button>
          <span className="bl-separator" />
          <label className="bl-search">
            <Search size={14} aria-hidden />
            <input
              ref={searchField}
              type="search"
              value={search}
              placeholder={tr('Rechercher un numéro (Ctrl+F)')}
              aria-label={tr('Rechercher un numéro (Ctrl+F)')}
              onChange={(e) => setSearch(e.target.value)}
            />
          </label>
          <span className="bl-spacer" />
          <button type="button" className="btn" disabled={total === 0 || !!busy} onClick={() => void exportList()}>
            {tr('Exporter…')}
          </button>
          <button type="button" className="btn" disabled={!!busy} title={tr('Relire la liste sur le serveur')} onClick={sync}>
            <RefreshCw size={15} className={busy === tr('Synchronisation…') ? 'bl-spin' : undefined} aria-hidden />
            {tr('Synchroniser')}
          </button>
        </div>
        <div className="bl-grid" role="grid" aria-rowcount={total}>
          <div className="bl-row bl-head" role="row">
            <span className="bl-cell bl-num" />
            <span className="bl-cell bl-check" />
            <span className="bl-cell bl-flag">{tr('Pays')}</span>
            <span className="bl-cell bl-phone">{tr('Numéro')}</span>
            <span className="bl-cell bl-date">{tr('Ajouté le')}</span>
            <span className="bl-cell bl-origin">{tr('Origine')}</span>
          </div>
          <div ref={body} className="bl-body" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
            {total === 0 ? (
              <p className="bl-empty">{emptyText(search, kindStatus?.syncedAt)}</p>
            ) : (
              <div className="bl-rows" style={{ height: total * rowHeight }}>
                {rows}
              </div>
            )}
          </div>
        </div>
        <div className="dialog-footer bl-footer">
          <span className="bl-count">
            {footer.join(' · ')}
            {kindStatus?.error ? (
              <span className="bl-error">
                {' · '}
                {tr('dernière synchronisation en erreur : {error}', { error: kindStatus.error })}
              </span>
            ) : null}
          </span>
          <span className="bl-spacer" />
          {busy ? <ListJobProgress busy={busy} job={job} /> : null}
          <button
            type="button"
            className="btn"
            disabled={!!busy}
            title={busy ? tr('Opération en cours : attendez la fin pour fermer la fenêtre.') : undefined}
            onClick={onClose}
          >
            {tr('Fermer')}
          </button>
        </div>
      </DialogFrame>
      {addOpen ? <BlocklistAddDialog kind={kind} busy={busy} job={job} onAdd={add} onClose={() => setAddOpen(false)} /> : null}
    </>
  );
}
