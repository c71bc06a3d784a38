// Draws the queued questions: a text prompt first, then a typed-count confirmation, then the first choice.
import { CircleHelp, TriangleAlert } from 'lucide-react';
import { useEffect, useId, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { tr } from '../i18n';
import { settleFocus } from './focusHandOff';
import {
  answerChoice,
  answerCount,
  answerText,
  attachHost,
  countMatches,
  defaultButton,
  dialogState,
  subscribeDialogs,
  type PendingChoice,
  type PendingCount,
  type PendingText,
} from './requests';

export function NoticeLine({ children }: { children: ReactNode }) {
  return (
    <div className="notice-line">
      <TriangleAlert size={16} className="ico-warn" aria-hidden />
      <span>{children}</span>
    </div>
  );
}

// The modals open, the last one on top: only that one answers keys and holds the focus.
const openModals: HTMLElement[] = [];

const focusable =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function tabStops(frame: HTMLElement): HTMLElement[] {
  return [...frame.querySelectorAll<HTMLElement>(focusable)].filter((e) => e.getClientRects().length > 0);
}

// The first control Tab reaches inside `root`.
export function firstTabStop(root: HTMLElement | null): HTMLElement | null {
  return root ? (tabStops(root)[0] ?? null) : null;
}

// Where the focus goes when it is not in the modal: its dialog element, which names the dialog to a screen reader.
function focusInto(frame: HTMLElement) {
  const dialog = frame.querySelector<HTMLElement>('[role="dialog"], [role="alertdialog"]') ?? frame;
  if (!dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;
  dialog.focus({ preventScroll: true });
}

// A full-window backdrop; a press outside the dialog nudges it instead of closing it. Every modal of the page is drawn in
// one: it takes the focus when it opens (unless a field of it already has it), keeps Tab inside, gives the focus back to
// where it was when it closes, and calls `onEscape` on Escape, wherever the focus was left.
export function ModalBackdrop({ children, top = false, onEscape }: { children: ReactNode; top?: boolean; onEscape?: () => void }) {
  const [nudges, setNudges] = useState(0);
  const backdrop = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  // Read as the modal is first drawn: a control of its own (autoFocus, a child's effect) takes the focus before the
  // effect below runs.
  const [opener] = useState(() => document.activeElement);

  useEffect(() => {
    const frame = backdrop.current;
    if (!frame) return;
    openModals.push(frame);
    const onTop = () => openModals[openModals.length - 1] === frame;
    if (!frame.contains(document.activeElement)) focusInto(frame);
    // The focus left on nothing (its button removed, a click beside the fields) is still this modal's.
    const onWindowKey = (e: KeyboardEvent) => {
      if (!onTop() || frame.contains(document.activeElement)) return;
      focusInto(frame);
      if (e.key === 'Escape' && escape.current && !e.defaultPrevented) {
        e.preventDefault();
        escape.current();
      }
    };
    const onFocusIn = (e: FocusEvent) => {
      if (onTop() && e.target instanceof Node && !frame.contains(e.target)) focusInto(frame);
    };
    window.addEventListener('keydown', onWindowKey);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      window.removeEventListener('keydown', onWindowKey);
      document.removeEventListener('focusin', onFocusIn);
      openModals.splice(openModals.indexOf(frame), 1);
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || frame.contains(now);
      if (lost && opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
      // An opener gone or disabled leaves the focus to the step that follows, if one asked for it.
      settleFocus();
    };
  }, [opener]);

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const frame = backdrop.current;
    if (!frame || openModals[openModals.length - 1] !== frame || e.defaultPrevented) return;
    if (e.key === 'Escape' && escape.current) {
      e.preventDefault();
      escape.current();
    } else if (e.key === 'Tab') {
      const stops = tabStops(frame);
      if (stops.length === 0) return e.preventDefault();
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const to = e.shiftKey ? (at <= 0 ? stops.length - 1 : null) : at === stops.length - 1 || at < 0 ? 0 : null;
      if (to !== null) {
        e.preventDefault();
        stops[to].focus();
      }
    }
  };

  return (
    <div
      ref={backdrop}
      className={top ? 'modal-backdrop modal-top' : 'modal-backdrop'}
      onKeyDown={onKeyDown}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) setNudges((n) => n + 1);
      }}
    >
      <div key={nudges} className={nudges > 0 ? 'modal-frame nudge' : 'modal-frame'}>
        {children}
      </div>
    </div>
  );
}

function QuestionDialog({ pending }: { pending: PendingChoice }) {
  const { request } = pending;
  const titleId = useId();
  const focused = useRef<HTMLButtonElement>(null);
  const focusIndex = defaultButton(request);
  useEffect(() => focused.current?.focus(), []);
  return (
    <ModalBackdrop top>
      <div className="dialog question-dialog" role="alertdialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="dialog-body">
          {request.warning ? (
            <TriangleAlert size={30} className="ico-warn" aria-hidden />
          ) : (
            <CircleHelp size={30} className="ico-accent" aria-hidden />
          )}
          <div className="dialog-content">
            <h2 id={titleId}>{request.title}</h2>
            <p className="dialog-text">{request.text}</p>
            {request.notice ? <NoticeLine>{request.notice}</NoticeLine> : null}
          </div>
        </div>
        <div className="dialog-footer">
          {request.buttons.map((button, index) => (
            <button
              key={button.id}
              type="button"
              ref={index === focusIndex ? focused : undefined}
              className={button.danger ? 'btn btn-danger' : button.primary ? 'btn btn-primary' : 'btn'}
              onClick={() => answerChoice(pending, button.id)}
            >
              {button.label}
            </button>
          ))}
        </div>
      </div>
    </ModalBackdrop>
  );
}

function TextPromptDialog({ pending }: { pending: PendingText }) {
  const { request } = pending;
  const [value, setValue] = useState(request.initial ?? '');
  const titleId = useId();
  const inputId = useId();
  const blank = value.trim() === '';
  return (
    <ModalBackdrop top>
      <div className="dialog text-prompt" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="dialog-content">
          <h2 id={titleId}>{request.title}</h2>
          <label htmlFor={inputId}>{request.label}</label>
          <input
            id={inputId}
            autoFocus
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !blank) answerText(pending, value);
            }}
          />
        </div>
        <div className="dialog-footer">
          <button type="button" className="btn btn-primary" disabled={blank} onClick={() => answerText(pending, value)}>
            {tr('Valider')}
          </button>
          <button type="button" className="btn" onClick={() => answerText(pending, null)}>
            {tr('Annuler')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

function CountConfirmDialog({ pending }: { pending: PendingCount }) {
  const { request } = pending;
  const [typed, setTyped] = useState('');
  const titleId = useId();
  const inputId = useId();
  const matches = countMatches(typed, request.count);
  return (
    <ModalBackdrop top>
      <div className="dialog count-confirm" role="alertdialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="dialog-content">
          <h2 id={titleId} className="ko">
            <TriangleAlert size={20} aria-hidden /> {request.title}
          </h2>
          <p className="dialog-text">{request.text}</p>
          {request.notice ? <NoticeLine>{request.notice}</NoticeLine> : null}
          {request.note ? <p className="dialog-note">{request.note}</p> : null}
          <label htmlFor={inputId}>{request.label}</label>
          <input
            id={inputId}
            autoFocus
            inputMode="numeric"
            autoComplete="off"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && matches) answerCount(pending, true);
            }}
          />
        </div>
        <div className="dialog-footer">
          <button type="button" className="btn btn-danger" disabled={!matches} onClick={() => answerCount(pending, true)}>
            {request.action}
          </button>
          <button type="button" className="btn" onClick={() => answerCount(pending, false)}>
            {tr('Annuler')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

export function DialogHost() {
  const state = useSyncExternalStore(subscribeDialogs, dialogState, dialogState);
  useEffect(attachHost, []);

  // Escape answers the dialog on top before any other handler of the page sees the key.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const { text, count, choices } = dialogState();
      if (text) answerText(text, null);
      else if (count) answerCount(count, false);
      else if (choices[0]) answerChoice(choices[0], 'cancel');
      else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  if (state.text) return <TextPromptDialog key={state.text.seq} pending={state.text} />;
  if (state.count) return <CountConfirmDialog key={state.count.seq} pending={state.count} />;
  const first = state.choices[0];
  return first ? <QuestionDialog key={first.seq} pending={first} /> : null;
}
