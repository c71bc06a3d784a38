// The frame of the help dialogs: a modal labelled by its own text, a header with its name and a close cross,
// a body and a footer. Escape and the cross close it.
import type { ReactNode } from 'react';
import { CloseButton, DialogFrame } from './DialogFrame';
import './widgets.css';

export interface HelpDialogFrameProps {
  label: string;
  header: string;
  width: number;
  onClose: () => void;
  footer: ReactNode;
  children: ReactNode;
}

export function HelpDialogFrame({ label, header, width, onClose, footer, children }: HelpDialogFrameProps) {
  return (
    <DialogFrame
      className="dialog help-dialog"
      label={label}
      escapeAnywhere
      onEscape={onClose}
      style={{ width: `min(${width}px, calc(100vw - 60px))` }}
    >
      <div className="help-head">
        <span>{header}</span>
        <CloseButton onClose={onClose} />
      </div>
      <div className="help-body">{children}</div>
      <div className="dialog-footer help-footer">{footer}</div>
    </DialogFrame>
  );
}
