// The frame of the row tools: a modal with a title, a close button, a body and a footer. While busy it
// cannot be closed; a press on the backdrop never closes it.
import { X } from 'lucide-react';
import { useId, type ReactNode } from 'react';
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
  return (
    // While busy Escape is still the dialog's, and does nothing.
    <ModalBackdrop onEscape={() => (busy ? undefined : onClose())}>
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
