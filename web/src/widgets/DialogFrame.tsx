// The frame every modal dialog of the screens is drawn in: the backdrop, which takes the focus, keeps Tab inside,
// gives the focus back when the dialog closes and answers Escape while the dialog is on top, then the dialog element,
// named by its title or by a label of its own. Its head, a title and a close cross, is drawn by DialogHead.
import { X } from 'lucide-react';
import { useEffect, useRef, type CSSProperties, type KeyboardEventHandler, type ReactNode, type Ref } from 'react';
import { ModalBackdrop } from '../foundation/dialogs';
import { tr } from '../foundation/i18n';

export interface DialogFrameProps {
  className: string;
  // The id of the title that names the dialog; or, when the name is not a text on it, `label`.
  labelledBy?: string;
  label?: string;
  // Drawn over another modal.
  top?: boolean;
  // Without it Escape is left to the dialog's content.
  onEscape?: () => void;
  // Escape is answered wherever it lands in the window, the dialog on top or not, unless a handler before took it.
  escapeAnywhere?: boolean;
  style?: CSSProperties;
  ref?: Ref<HTMLDivElement>;
  tabIndex?: number;
  onKeyDown?: KeyboardEventHandler<HTMLDivElement>;
  // A modal of its own opened over this one, kept in this one's backdrop.
  above?: ReactNode;
  children: ReactNode;
}

export function DialogFrame(props: DialogFrameProps) {
  const { className, labelledBy, label, top, onEscape, escapeAnywhere = false, style, ref, tabIndex, onKeyDown, above, children } = props;
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    if (!escapeAnywhere) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || !escape.current) return;
      e.preventDefault();
      escape.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [escapeAnywhere]);
  return (
    <ModalBackdrop top={top} onEscape={escapeAnywhere ? undefined : onEscape}>
      <div
        ref={ref}
        className={className}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={label}
        style={style}
        tabIndex={tabIndex}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
      {above}
    </ModalBackdrop>
  );
}

export interface CloseButtonProps {
  onClose: () => void;
  disabled?: boolean;
  // The wizard's larger cross, which also shows its name as a tooltip.
  large?: boolean;
}

export function CloseButton({ onClose, disabled, large = false }: CloseButtonProps) {
  return (
    <button type="button" className="icon-button" title={large ? tr('Fermer') : undefined} aria-label={tr('Fermer')} disabled={disabled} onClick={onClose}>
      <X size={large ? 18 : 16} aria-hidden />
    </button>
  );
}

export interface DialogHeadProps {
  // The head's look: "tool-head", or "dialog-head" with the dialog's own class.
  className: string;
  title: ReactNode;
  titleId?: string;
  icon?: ReactNode;
  // No cross without it.
  onClose?: () => void;
  closeDisabled?: boolean;
  // The wizard's head: a <header>, with the larger cross.
  large?: boolean;
}

export function DialogHead({ className, title, titleId, icon, onClose, closeDisabled, large = false }: DialogHeadProps) {
  const content = (
    <>
      <h2 id={titleId}>
        {icon}
        {title}
      </h2>
      {onClose ? <CloseButton onClose={onClose} disabled={closeDisabled} large={large} /> : null}
    </>
  );
  return large ? <header className={className}>{content}</header> : <div className={className}>{content}</div>;
}
