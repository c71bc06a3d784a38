// The frame of the help dialogs: a modal labelled by its own text, a header with its name and a close cross,
// a body and a footer. Escape and the cross close it.
import { X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { ModalBackdrop } from '../../foundation/dialogs';
import { tr } from '../../foundation/i18n';

export interface HelpDialogFrameProps {
  label: string;
  header: string;
  width: number;
  onClose: () => void;
  footer: ReactNode;
  children: ReactNode;
}

export function HelpDialogFrame({ label, header, width, onClose, footer, children }: HelpDialogFrameProps) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <ModalBackdrop>
      <div className="dialog help-dialog" role="dialog" aria-modal="true" aria-label={label} style={{ width: `min(${width}px, calc(100vw - 60px))` }}>
        <div className="help-head">
          <span>{header}</span>
          <button type="button" className="icon-button" aria-label={tr('Fermer')} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="help-body">{children}</div>
        <div className="dialog-footer help-footer">{footer}</div>
      </div>
    </ModalBackdrop>
  );
}
