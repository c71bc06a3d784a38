// The frame the account dialogs share: a modal labelled by its title, a header with the icon and a close cross,
// a body that scrolls only when its content does not fit, and a footer of the dialog's own buttons, then
// "Fermer". Escape closes it unless the dialog says it must stay.
import { useId, type ReactNode } from 'react';
import { tr } from '../foundation/i18n';
import { DialogFrame, DialogHead } from './DialogFrame';
import './widgets.css';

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
  return (
    <DialogFrame
      className={`dialog account-dialog ${className ?? ''}`}
      labelledBy={titleId}
      escapeAnywhere
      onEscape={() => (holdOpen ? undefined : onClose())}
      style={{ width: `min(${width}px, calc(100vw - 60px))` }}
    >
      <DialogHead className="dialog-head account-head" titleId={titleId} icon={icon} title={title} onClose={onClose} />
      <div className="account-body">{children}</div>
      <div className="dialog-footer account-footer">
        {footer}
        <span className="spacer" />
        <button type="button" className="btn btn-primary" onClick={onClose}>
          {tr('Fermer')}
        </button>
      </div>
    </DialogFrame>
  );
}
