// The frame of the row tools: a modal with a title, a close button, a body and a footer. While busy it
// cannot be closed; a press on the backdrop never closes it.
import { useId, type ReactNode } from 'react';
import { DialogFrame, DialogHead } from './DialogFrame';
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
    <DialogFrame className={`dialog tool-dialog ${className ?? ''}`} labelledBy={titleId} onEscape={() => (busy ? undefined : onClose())}>
      <DialogHead className="tool-head" titleId={titleId} icon={icon} title={title} onClose={onClose} closeDisabled={busy} />
      <div className="tool-body">{children}</div>
      <div className="dialog-footer tool-footer">{footer}</div>
    </DialogFrame>
  );
}
