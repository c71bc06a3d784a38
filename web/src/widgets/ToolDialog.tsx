// The frame of the row tools: a modal with a title, a close button, a body and a footer. While busy it
// cannot be closed; a press on the backdrop never closes it.
import { X } from 'lucide-react';
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { ModalBackdrop } from '../foundation/dialogs';
import { tr } from '../foundation/i18n';
import './widgets.css';

export interface ToolDialogProps {
  title: string;
  icon?: ReactNode;
  busy?: boolean;
  onClose: () => void;
  footer: ReactNode;
  children: ReactNode;
  className?: string;
}

export function ToolDialog({ title, icon, busy = false, onClose, footer, children, className }: ToolDialogProps) {
  const titleId = useId();
  const state = useRef({ busy, onClose });
  state.current = { busy, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      if (!state.current.busy) state.current.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <ModalBackdrop>
      <div className={`dialog tool-dialog ${className ?? ''}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="tool-head">
          <h2 id={titleId}>
            {icon}
            {title}
          </h2>
          <button type="button" className="icon-button" aria-label={tr('Fermer')} disabled={busy} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="tool-body">{children}</div>
        <div className="dialog-footer tool-footer">{footer}</div>
      </div>
    </ModalBackdrop>
  );
}
