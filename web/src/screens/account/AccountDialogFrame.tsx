// The frame the account dialogs share: a modal labelled by its title, a header with the icon and a close cross,
// a body that scrolls only when its content does not fit, and a footer of the dialog's own buttons, then
// "Fermer". Escape closes it unless the dialog says it must stay.
import { RefreshCw, X } from 'lucide-react';
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { ModalBackdrop } from '../../foundation/dialogs';
import { tr } from '../../foundation/i18n';

export interface AccountDialogFrameProps {
  title: string;
  icon: ReactNode;
  width: number;
  // True while Escape must not close the dialog.
  holdOpen?: boolean;
  onClose: () => void;
  // The buttons on the footer's left, before "Fermer" on its right.
  footer: ReactNode;
  children: ReactNode;
  className?: string;
}

export function AccountDialogFrame({ title, icon, width, holdOpen = false, onClose, footer, children, className }: AccountDialogFrameProps) {
  const titleId = useId();
  const state = useRef({ holdOpen, onClose });
  state.current = { holdOpen, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      if (!state.current.holdOpen) state.current.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <ModalBackdrop>
      <div
        className={`dialog account-dialog ${className ?? ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        style={{ width: `min(${width}px, calc(100vw - 60px))` }}
      >
        <div className="dialog-head account-head">
          <h2 id={titleId}>
            {icon}
            {title}
          </h2>
          <button type="button" className="icon-button" aria-label={tr('Fermer')} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="account-body">{children}</div>
        <div className="dialog-footer account-footer">
          {footer}
          <span className="spacer" />
          <button type="button" className="btn btn-primary" onClick={onClose}>
            {tr('Fermer')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

// "Actualiser", which reads the dialog's list again; a spinner stands for its icon while a read runs.
export function RefreshButton({ onClick, disabled, busy = false, title }: { onClick: () => void; disabled?: boolean; busy?: boolean; title?: string }) {
  return (
    <button type="button" className="btn" title={title} disabled={disabled} onClick={onClick}>
      {busy ? <span className="spinner" style={{ width: 14, height: 14 }} aria-hidden /> : <RefreshCw size={14} aria-hidden />}
      {tr('Actualiser')}
    </button>
  );
}

export function ErrorLine({ error }: { error: string | null }) {
  return error ? (
    <div className="ko account-line" role="alert">
      {error}
    </div>
  ) : null;
}
