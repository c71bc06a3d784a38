// Draws the queued questions: a text prompt first, then a typed-count confirmation, then the first choice.
import { CircleHelp, TriangleAlert } from 'lucide-react';
import { useEffect, useId, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { tr } from '../i18n';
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

// A full-window backdrop; a press outside the dialog nudges it instead of closing it.
export function ModalBackdrop({ children, top = false }: { children: ReactNode; top?: boolean }) {
  const [nudges, setNudges] = useState(0);
  return (
    <div
      className={top ? 'modal-backdrop modal-top' : 'modal-backdrop'}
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
