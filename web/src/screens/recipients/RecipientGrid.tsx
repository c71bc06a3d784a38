// The recipient view as a virtual grid: it knows only the view's length, fetches the rows it draws a page
// at a time, selects, sorts, resizes columns and edits cells in place at typing speed.
import {
  ArrowDown,
  ArrowUp,
  CalendarClock,
  Copy,
  Flag,
  OctagonX,
  PhoneOff,
  Send,
  ShieldOff,
  Smartphone,
  TriangleAlert,
  type LucideIcon,
} from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import type { ColumnRec, Field, RecipientRow } from '../../foundation/bridge/records';
import { formatDateTime, parseServerDate } from '../../foundation/format/dates';
import { countryFlag } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { highlightColor, stateLabel, type RecipientState } from '../../foundation/labels';
import { CommitChain, commitNeeded, fieldOf, PendingEdits, type FieldKey } from './edits';
import { PageCache } from './pageCache';
import { headerHeight, rowHeight, scrollMap, scrollToShow, visibleRows } from './scrollMap';
import { isSelected, pressRow, type Selection } from './selection';
import { typeAhead, type BufferedMove } from './typeAhead';

export interface FocusRequest {
  index: number;
  id: number;
  edit: boolean;
  nonce: number;
}


export interface RecipientGridProps {
  columns: ColumnRec[];
  viewLen: number;
  version: number;
  sortBy: string | null;
  sortAsc: boolean;
  selection: Selection;
  focus: FocusRequest | null;
  onSelectionChange: (selection: Selection) => void;
  onSort: (key: string) => void;
  onEdit: (id: number, field: Field, value: string) => Promise<void>;
  onWidth: (columnId: number, width: number) => void;
  onContextMenu: (x: number, y: number, rowIndex: number | null) => void;
  onRowFocus: (rowIndex: number) => void;
  onSent: (rowId: number, sent: boolean) => void;
  onError: (failure: unknown) => void;
  // The line shown in place of rows when the view is empty.
  emptyText?: string;
}

const minNumberWidth = 54;
// Wide enough for the largest row number of the view at the grid's font, with its padding: 100 000 must not be cut.
export const numberWidth = (viewLen: number) => Math.max(minNumberWidth, 12 + 9 * String(Math.max(1, viewLen)).length);
const iconWidth = 28;
const phoneWidth = 190;
const defaultColumnWidth = 150;
const minColumnWidth = 40;
const assumedViewport = 400;
const fixedWidth = 4 * iconWidth + phoneWidth;

export const stateIcons: Record<RecipientState, { icon: LucideIcon; className: string }> = {
  ok: { icon: Smartphone, className: 'ico-ok' },
  duplicate: { icon: Copy, className: 'ico-warn' },
  invalid: { icon: TriangleAlert, className: 'ico-ko' },
  blacklist: { icon: OctagonX, className: 'ico-ko' },
  bouncelist: { icon: PhoneOff, className: 'ico-ko' },
  filtered: { icon: ShieldOff, className: 'ico-warn' },
};

interface Editor {
  seq: number;
  rowId: number;
  index: number;
  key: FieldKey;
  text: string;
}

const emptyRow = (id: number, columns: number): RecipientRow => ({
  id,
  phone: '',
  state: 'invalid',
  highlight: null,
  msisdn: '',
  display: '',
  sentAt: null,
  sentMarkedAt: null,
  country: '',
  problem: null,
  values: Array.from({ length: columns }, () => ''),
});

export function sentTitle(row: Pick<RecipientRow, 'sentAt' | 'sentMarkedAt'>, now = Date.now()): { title: string; future: boolean } {
  if (row.sentAt === null) return { title: `${tr('Pas encore envoyé')}\n${tr('Double-cliquez pour marquer comme envoyé')}`, future: false };
  const date = parseServerDate(row.sentAt);
  const when = date ? formatDateTime(date, 'medium') : '';
  const future = date !== null && date.getTime() > now;
  let first: string;
  if (future) first = tr('Envoi planifié pour le {when}', { when });
  else if (row.sentMarkedAt !== null && row.sentMarkedAt === row.sentAt) first = tr('Marqué comme envoyé le {when}', { when });
  else if (date) first = tr('Envoyé le {when}', { when });
  else first = tr('Envoyé (ancienne version)');
  return { title: `${first}\n${tr('Double-cliquez pour marquer comme non envoyé')}`, future };
}

export function stateTitle(row: Pick<RecipientRow, 'state' | 'problem'>): string {
  const label = tr(stateLabel[row.state as RecipientState] ?? row.state);
  return row.state === 'invalid' && row.problem ? tr('{state} : {problem}', { state: label, problem: row.problem }) : label;
}

function countryTitle(row: RecipientRow): string {
  if (!row.country) return tr('Pays inconnu');
  return row.msisdn ? tr('Pays : {country} ({number})', { country: row.country, number: row.display }) : tr('Pays : {country}', { country: row.country });
}

export function RecipientGrid(props: RecipientGridProps) {
  const { columns, viewLen, version, sortBy, sortAsc, selection, focus } = props;
  const latest = useRef(props);
  latest.current = props;
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const pending = useRef(new PendingEdits()).current;
  const chain = useRef(new CommitChain()).current;
  const columnIds = useMemo(() => columns.map((c) => c.id), [columns]);
  const columnIdsRef = useRef(columnIds);
  columnIdsRef.current = columnIds;
  const cache = useMemo(
    () =>
      new PageCache(docApi.rows, {
        onRows: (rows) => pending.settle(rows, columnIdsRef.current),
        onError: (e) => latest.current.onError(e),
        onChange: () => redraw(),
      }),
    [pending],
  );

  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(assumedViewport);
  const [cursor, setCursorState] = useState<number | null>(null);
  const cursorRef = useRef<number | null>(null);
  const setCursor = (n: number | null) => {
    cursorRef.current = n;
    setCursorState(n);
  };
  const [editor, setEditor] = useState<Editor | null>(null);
  const editorSeq = useRef(0);
  const committed = useRef(new Set<number>());
  const [widths, setWidths] = useState<Record<number, number>>({});

  const rowsViewport = Math.max(rowHeight, viewport - headerHeight);
  const map = useMemo(() => scrollMap(viewLen, rowsViewport), [viewLen, rowsViewport]);
  const { first, end, firstTop } = visibleRows(map, viewLen, scrollTop, viewport);

  useEffect(() => {
    cache.ensure(version, first, end);
  }, [cache, version, first, end]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (el.clientHeight > 0) setViewport(el.clientHeight);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // A shorter view leaves the scroll position where the browser clamps it; keep ours in step.
  useEffect(() => {
    const el = scroller.current;
    if (el && el.scrollTop !== scrollTop) setScrollTop(el.scrollTop);
  }, [map.height, scrollTop]);

  const widthOf = useCallback((c: ColumnRec) => widths[c.id] ?? c.width ?? defaultColumnWidth, [widths]);
  const template = `${numberWidth(viewLen)}px repeat(4, ${iconWidth}px) ${phoneWidth}px ${columns.map((c) => `${widthOf(c)}px`).join(' ')}`;
  const lineWidth = numberWidth(viewLen) + fixedWidth + columns.reduce((sum, c) => sum + widthOf(c), 0);
  const lineStyle: CSSProperties = { gridTemplateColumns: template, width: lineWidth };

  const displayed = (row: RecipientRow | undefined, rowId: number, key: FieldKey): string => {
    const edit = pending.get(rowId, key);
    if (edit !== undefined) return edit;
    if (!row) return '';
    if (key === 'phone') return row.phone ?? '';
    const at = columnIdsRef.current.indexOf(key);
    return at < 0 ? '' : (row.values?.[at] ?? '');
  };

  const scrollIntoView = (index: number) => {
    const el = scroller.current;
    if (!el) return;
    const next = scrollToShow(map, index, el.scrollTop, el.clientHeight || viewport);
    if (next !== null) {
      el.scrollTop = next;
      setScrollTop(el.scrollTop);
    }
  };

  const focusGrid = () => scroller.current?.focus({ preventScroll: true });

  const moveCursor = (n: number) => {
    if (viewLen === 0) return;
    const index = Math.min(Math.max(0, n), viewLen - 1);
    setCursor(index);
    scrollIntoView(index);
    const known = cache.currentRow(index);
    if (known) latest.current.onSelectionChange({ all: false, ids: [known.id] });
    else
      docApi.ids(index, 1).then(
        (ids) => {
          if (Array.isArray(ids) && ids.length > 0 && cursorRef.current === index) latest.current.onSelectionChange({ all: false, ids: [ids[0]] });
        },
        () => {},
      );
  };

  const openEditor = (rowId: number, index: number, key: FieldKey, text: string) => {
    const seq = ++editorSeq.current;
    setEditor({ seq, rowId, index, key, text });
  };

  const fieldOrder = (): FieldKey[] => ['phone', ...columnIdsRef.current];

  const commit = (ed: Editor, value: string, move: BufferedMove | null) => {
    if (committed.current.has(ed.seq)) return;
    committed.current.add(ed.seq);
    const row = cache.row(ed.index);
    const loaded = row !== undefined && row.id === ed.rowId;
    const old = loaded ? displayed(row, ed.rowId, ed.key) : ed.key === 'phone' ? '' : undefined;
    if (commitNeeded(old, value)) {
      pending.set(ed.rowId, ed.key, value);
      const { rowId, key } = ed;
      void chain.append(() =>
        latest.current.onEdit(rowId, fieldOf(key), value).catch((failure: unknown) => {
          pending.clear(rowId, key, value);
          latest.current.onError(failure);
          redraw();
        }),
      );
    }
    const order = fieldOrder();
    const at = order.indexOf(ed.key);
    if (move === 'next' || move === 'previous') {
      const to = order[at + (move === 'next' ? 1 : -1)];
      if (to !== undefined) {
        openEditor(ed.rowId, ed.index, to, displayed(loaded ? row : undefined, ed.rowId, to));
        return;
      }
    }
    setEditor(null);
    typeAhead.stop();
    if (move === 'down' && ed.index + 1 < latest.current.viewLen) moveCursor(ed.index + 1);
    focusGrid();
  };

  const cancelEditor = (ed: Editor) => {
    committed.current.add(ed.seq);
    setEditor(null);
    typeAhead.stop();
    focusGrid();
  };

  // Each new focus request scrolls to its row and, for a new row, opens its phone editor.
  useEffect(() => {
    if (!focus) return;
    const el = scroller.current;
    if (el) {
      const m = scrollMap(latest.current.viewLen, Math.max(rowHeight, (el.clientHeight || viewport) - headerHeight));
      const next = scrollToShow(m, focus.index, el.scrollTop, el.clientHeight || viewport);
      if (next !== null) {
        el.scrollTop = next;
        setScrollTop(el.scrollTop);
      }
    }
    setCursor(focus.index);
    if (focus.edit) openEditor(focus.id, focus.index, 'phone', '');
    else focusGrid();
    // Only the nonce makes a request new.
  }, [focus?.nonce]);

  // The keyboard's menu opens under the focused row's number, or at the top of the grid with no row focused.
  const openMenuAtCursor = (c: number | null) => {
    const el = scroller.current;
    if (!el) return;
    const line = c === null ? null : el.querySelector(`.g-body [aria-rowindex="${c + 1}"]`);
    const r = (line ?? el).getBoundingClientRect();
    const found = c === null ? undefined : cache.row(c);
    latest.current.onContextMenu(r.left + 24, line ? r.bottom : r.top + headerHeight, line && found ? c : null);
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (editor) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const page = Math.max(1, Math.floor(viewport / rowHeight) - 1);
    const c = cursorRef.current;
    const run = (action: () => void) => {
      e.preventDefault();
      action();
    };
    // Its commands (F2, F4, Delete, Ctrl+A) are the recipients page's, in its one key handler.
    if (ctrl || e.altKey) return;
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) return run(() => openMenuAtCursor(c));
    switch (e.key) {
      case 'Enter':
        return run(() => {
          if (c === null) return;
          const row = cache.row(c);
          if (row) openEditor(row.id, c, 'phone', displayed(row, row.id, 'phone'));
        });
      case 'ArrowDown':
        return run(() => moveCursor(c === null ? 0 : c + 1));
      case 'ArrowUp':
        return run(() => moveCursor(c === null ? 0 : c - 1));
      case 'PageDown':
        return run(() => moveCursor((c ?? 0) + page));
      case 'PageUp':
        return run(() => moveCursor((c ?? 0) - page));
      case 'Home':
        return run(() => moveCursor(0));
      case 'End':
        return run(() => moveCursor(viewLen - 1));
    }
  };

  // Presses apply one after another, each on the selection the one before it made, even before the page has drawn
  // it: a Shift-click that follows a click at once takes its range from that click.
  const pressTail = useRef<Promise<void>>(Promise.resolve());
  const pressedSelection = useRef(selection);
  const selectionProp = useRef(selection);
  if (selectionProp.current !== selection) {
    selectionProp.current = selection;
    pressedSelection.current = selection;
  }

  // `row` is undefined on a line whose row is still on its way: the press counts all the same, by its index.
  const onRowMouseDown = (e: ReactMouseEvent, index: number, row: RecipientRow | undefined) => {
    if ((e.target as Element).closest('.cell-editor')) return;
    const right = e.button === 2;
    if (right && (!row || isSelected(latest.current.selection, row.id))) return;
    const shift = e.shiftKey && !right;
    const toggle = (e.ctrlKey || e.metaKey) && !right;
    if (shift || toggle) e.preventDefault();
    latest.current.onRowFocus(index);
    focusGrid();
    pressTail.current = pressTail.current
      .then(async () => {
        const id = row ? row.id : (await docApi.ids(index, 1))[0];
        if (typeof id !== 'number') return;
        const out = await pressRow(pressedSelection.current, cursorRef.current, { index, id, shift, toggle }, docApi.ids);
        pressedSelection.current = out.selection;
        setCursor(out.cursor);
        latest.current.onSelectionChange(out.selection);
      })
      .catch((failure: unknown) => latest.current.onError(failure));
  };

  const startResize = (e: ReactMouseEvent, column: ColumnRec) => {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startWidth = widthOf(column);
    let width = startWidth;
    const move = (m: MouseEvent) => {
      width = Math.max(minColumnWidth, startWidth + m.clientX - startX);
      setWidths((w) => ({ ...w, [column.id]: width }));
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      if (Math.round(width) !== Math.round(startWidth)) latest.current.onWidth(column.id, Math.round(width));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const sortArrow = (key: string) =>
    sortBy === key ? sortAsc ? <ArrowUp size={12} className="sort-arrow" aria-label="↑" /> : <ArrowDown size={12} className="sort-arrow" aria-label="↓" /> : null;

  const headerCell = (key: string, title: string | undefined, content: ReactNode, extra?: ReactNode) => (
    <div
      key={key}
      className={`gh-cell${sortBy === key ? ' sorted' : ''}`}
      title={title}
      role="columnheader"
      aria-sort={sortBy === key ? (sortAsc ? 'ascending' : 'descending') : undefined}
      data-sort={key}
      onClick={() => latest.current.onSort(key)}
    >
      <span className="gh-content">{content}</span>
      {sortArrow(key)}
      {extra}
    </div>
  );

  const renderEditor = (ed: Editor) => (
    <input
      key={ed.seq}
      className="cell-editor"
      autoFocus
      spellCheck={false}
      aria-label={ed.key === 'phone' ? tr('Téléphone') : (columns.find((c) => c.id === ed.key)?.label ?? '')}
      value={ed.text}
      onChange={(e) => setEditor((cur) => (cur && cur.seq === ed.seq ? { ...cur, text: e.target.value } : cur))}
      onFocus={(e) => {
        const taken = typeAhead.take();
        const text = ed.text + taken.text;
        if (taken.move) return commit(ed, text, taken.move);
        if (taken.text) setEditor((cur) => (cur && cur.seq === ed.seq ? { ...cur, text } : cur));
        const input = e.currentTarget;
        // Text typed before the editor opened is continued; a value shown is selected, so that typing replaces it.
        // Keys that reach the editor before the frame are the user's own: leave the caret where they put it.
        requestAnimationFrame(() => {
          if (input.value !== text) return;
          if (taken.text) input.setSelectionRange(text.length, text.length);
          else input.select();
        });
      }}
      onBlur={(e) => commit(ed, e.currentTarget.value, null)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          commit(ed, e.currentTarget.value, 'down');
        } else if (e.key === 'Tab') {
          e.preventDefault();
          commit(ed, e.currentTarget.value, e.shiftKey ? 'previous' : 'next');
        } else if (e.key === 'Escape') {
          e.preventDefault();
          cancelEditor(ed);
        }
      }}
      onMouseDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    />
  );

  const lines = [];
  for (let index = first; index < end; index++) {
    const top = firstTop + (index - first) * rowHeight;
    const found = cache.row(index);
    const ed = editor && editor.index === index ? editor : null;
    const row = found && (!ed || found.id === ed.rowId) ? found : ed ? emptyRow(ed.rowId, columns.length) : undefined;
    if (!row) {
      lines.push(
        <div
          key={`p${index}`}
          className="g-line placeholder"
          style={{ ...lineStyle, top }}
          role="row"
          aria-rowindex={index + 1}
          onMouseDown={(e) => onRowMouseDown(e, index, undefined)}
        >
          <div className="g-cell g-num">{index + 1}</div>
        </div>,
      );
      continue;
    }
    const selected = isSelected(selection, row.id);
    const hl = highlightColor(row.highlight);
    const style: CSSProperties = { ...lineStyle, top };
    if (!selected && hl) style.background = `color-mix(in srgb, ${hl} 30%, transparent)`;
    const state = stateIcons[row.state as RecipientState] ?? stateIcons.invalid;
    const StateIcon = state.icon;
    const sent = sentTitle(row);
    const phoneText = displayed(row, row.id, 'phone');
    lines.push(
      <div
        key={row.id}
        className={`g-line${selected ? ' selected' : ''}${hl ? ' highlighted' : ''}${cursor === index ? ' cursor' : ''}`}
        style={style}
        role="row"
        aria-rowindex={index + 1}
        aria-selected={selected}
        data-id={row.id}
        onMouseDown={(e) => onRowMouseDown(e, index, found)}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          if ((e.target as Element).closest('.cell-editor')) return;
          latest.current.onContextMenu(e.clientX, e.clientY, index);
        }}
      >
        <div className="g-cell g-num">{index + 1}</div>
        <div className="g-cell g-icon">
          <span className={hl ? 'swatch' : 'swatch empty'} style={hl ? { background: hl } : undefined} />
        </div>
        <div className="g-cell g-icon" title={stateTitle(row)}>
          <StateIcon size={14} className={state.className} aria-label={stateTitle(row)} role="img" />
        </div>
        <div
          className="g-cell g-icon g-sent"
          title={sent.title}
          onDoubleClick={() => found && latest.current.onSent(row.id, row.sentAt === null)}
        >
          {row.sentAt === null ? null : sent.future ? <CalendarClock size={14} className="ico-dim" aria-hidden /> : <Send size={14} className="ico-ok" aria-hidden />}
        </div>
        <div className="g-cell g-icon" title={countryTitle(row)}>
          {row.country ? countryFlag(row.country) : null}
        </div>
        <div
          className="g-cell g-phone"
          onDoubleClick={() => found && openEditor(row.id, index, 'phone', phoneText)}
        >
          {ed && ed.key === 'phone' ? renderEditor(ed) : phoneText ? phoneText : <em className="dim">{tr('(numéro vide)')}</em>}
        </div>
        {columns.map((c) => (
          <div key={c.id} className="g-cell" onDoubleClick={() => found && openEditor(row.id, index, c.id, displayed(row, row.id, c.id))}>
            {ed && ed.key === c.id ? renderEditor(ed) : displayed(row, row.id, c.id)}
          </div>
        ))}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      className="grid-scroll"
      tabIndex={0}
      role="grid"
      aria-rowcount={viewLen}
      aria-label={tr('Destinataires')}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => {
        e.preventDefault();
        if ((e.target as Element).closest('.cell-editor, .g-header')) return;
        latest.current.onContextMenu(e.clientX, e.clientY, null);
      }}
    >
      <div className="g-header g-line" style={{ ...lineStyle, position: 'sticky' }} role="row">
        <div className="gh-cell g-num" />
        {headerCell('highlight', tr('Surlignage'), <span className="swatch empty" />)}
        {headerCell('state', tr('État du numéro'), <Smartphone size={14} aria-hidden />)}
        {headerCell('sent', tr('Envoyé (date du dernier envoi)'), <Send size={14} aria-hidden />)}
        {headerCell('country', tr('Pays'), <Flag size={14} aria-hidden />)}
        {headerCell('phone', tr('Champ de fusion : {{phone}} (numéro au format international)'), tr('Téléphone'))}
        {columns.map((c) =>
          headerCell(
            `c${c.id}`,
            tr('Champ de fusion : {field}', { field: `{{${c.label}}}` }),
            c.label,
            <span className="gh-resize" onMouseDown={(e) => startResize(e, c)} onClick={(e) => e.stopPropagation()} />,
          ),
        )}
      </div>
      <div className="g-body" style={{ height: map.height, width: lineWidth }}>
        {lines}
      </div>
      {viewLen === 0 && props.emptyText ? (
        <div className="g-none" role="row">
          <div role="gridcell">{props.emptyText}</div>
        </div>
      ) : null}
    </div>
  );
}
