// The text area of the paste step, with its own undo history and a selection it draws itself, so that the
// selection stays visible in the accent colour whatever the web view does with a native one.
import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { emptyHistory, historyKey, recordChange, redoStep, undoStep, type History, type Snapshot } from './pasteHistory';

export interface PasteAreaProps {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  disabled?: boolean;
}

export function PasteArea({ value, onChange, placeholder, disabled }: PasteAreaProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const history = useRef<History>(emptyHistory);
  // The selection as it stood before the change being handled; the element already holds the new one.
  const selection = useRef({ start: value.length, end: value.length });
  const restoring = useRef<Snapshot | null>(null);
  const [marked, setMarked] = useState({ start: 0, end: 0 });
  const [focused, setFocused] = useState(false);

  const noteSelection = () => {
    const el = area.current;
    if (!el) return;
    selection.current = { start: el.selectionStart, end: el.selectionEnd };
    setMarked({ start: el.selectionStart, end: el.selectionEnd });
    syncScroll();
  };

  const syncScroll = () => {
    if (area.current && layer.current) {
      layer.current.scrollTop = area.current.scrollTop;
      layer.current.scrollLeft = area.current.scrollLeft;
    }
  };

  useEffect(() => area.current?.focus(), []);

  useLayoutEffect(() => {
    const el = area.current;
    const snapshot = restoring.current;
    if (!el || !snapshot || el.value !== snapshot.text) return;
    restoring.current = null;
    el.setSelectionRange(snapshot.start, snapshot.end);
    noteSelection();
  });

  const change = (e: ChangeEvent<HTMLTextAreaElement>) => {
    const typing = (e.nativeEvent as InputEvent).inputType === 'insertText';
    history.current = recordChange(history.current, { text: value, ...selection.current }, typing, Date.now());
    onChange(e.target.value);
    noteSelection();
  };

  const keyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const which = historyKey(e);
    if (!which) return;
    e.preventDefault();
    const el = e.currentTarget;
    const current = { text: value, start: el.selectionStart, end: el.selectionEnd };
    const step = which === 'undo' ? undoStep(history.current, current) : redoStep(history.current, current);
    if (!step) return;
    history.current = step.history;
    restoring.current = step.restore;
    onChange(step.restore.text);
  };

  const start = Math.min(marked.start, value.length);
  const end = Math.min(Math.max(marked.end, start), value.length);
  return (
    <div className="paste-area">
      <div ref={layer} className="paste-layer" aria-hidden>
        {value.slice(0, start)}
        {focused && end > start ? <mark>{value.slice(start, end)}</mark> : value.slice(start, end)}
        {value.slice(end)}
        {/* A final line break needs a character after it to take up its line. */}
        {'\u200b'}
      </div>
      <textarea
        ref={area}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        wrap="off"
        spellCheck={false}
        autoComplete="off"
        onChange={change}
        onKeyDown={keyDown}
        onSelect={noteSelection}
        onScroll={syncScroll}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
      />
    </div>
  );
}
