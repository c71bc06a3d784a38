// The frame the account dialogs share: a modal labelled by its title, a header with the icon and a close cross,
// a body that scrolls only when its content does not fit, and the dialog's own footer. Escape closes it unless
// the dialog says it must stay.
import { X } from 'lucide-react';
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
        <div className="account-head">
          <h2 id={titleId}>
            {icon}
            {title}
          </h2>
          <button type="button" className="icon-button" aria-label={tr('Fermer')} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="account-body">{children}</div>
        <div className="dialog-footer account-footer">{footer}</div>
      </div>
    </ModalBackdrop>
  );
}
