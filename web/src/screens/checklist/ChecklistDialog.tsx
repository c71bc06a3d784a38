// The check list before a sending: what blocks it, what deserves a look and what could not be checked. With an
// error it can only be closed; with warnings alone the user may go on.
import { ListChecks, X } from 'lucide-react';
import { useEffect, useId, useRef } from 'react';
import { createRoot } from 'react-dom/client';
import { ModalBackdrop } from '../../foundation/dialogs';
import { tr } from '../../foundation/i18n';
import { Scope } from '../../widgets/Scope';
import { ChecklistSummary, ChecklistView } from './ChecklistView';
import { dialogItems, mayContinue, type ChecklistResult } from './model';
import './checklist.css';

export interface ChecklistDialogProps {
  result: ChecklistResult;
  onContinue?: () => void;
  onClose: () => void;
  onFix: (action: string) => void;
}

export function ChecklistDialog({ result, onContinue, onClose, onFix }: ChecklistDialogProps) {
  const titleId = useId();
  const first = useRef<HTMLButtonElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    first.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const goOn = onContinue && mayContinue(result);
  const listed = { ...result, items: dialogItems(result.items) };
  return (
    <ModalBackdrop>
      <div className="dialog tool-dialog cl-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="tool-head">
          <h2 id={titleId}>
            <ListChecks size={18} aria-hidden />
            {tr('Vérifications avant envoi')}
          </h2>
          <button type="button" className="icon-button" aria-label={tr('Fermer')} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="cl-dialog-body">
          <ChecklistSummary result={result} />
          <p className="cl-dialog-text">
            {result.errors > 0
              ? tr('Des problèmes bloquants (en rouge) empêchent l\'envoi : corrigez-les, puis relancez l\'envoi.')
              : tr('Des points méritent votre attention. Vous pouvez les corriger, ou envoyer quand même.')}
          </p>
          <ChecklistView
            result={listed}
            onFix={(action) => {
              onClose();
              onFix(action);
            }}
          />
        </div>
        <div className="dialog-footer">
          {goOn ? (
            <>
              <button ref={first} type="button" className="btn" onClick={onClose}>
                {tr('Annuler')}
              </button>
              <button type="button" className="btn btn-primary" onClick={onContinue}>
                {tr('Continuer quand même')}
              </button>
            </>
          ) : (
            <button ref={first} type="button" className="btn" onClick={onClose}>
              {tr('Fermer')}
            </button>
          )}
        </div>
      </div>
    </ModalBackdrop>
  );
}

// Shows the dialog over the page until the user closes it, continues or follows a fix; true to go on.
export function askChecklist(result: ChecklistResult, onFix: (action: string) => void): Promise<boolean> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    const end = (goOn: boolean) => {
      root.unmount();
      host.remove();
      resolve(goOn);
    };
    root.render(
      <Scope name="checklist">
        <ChecklistDialog result={result} onContinue={() => end(true)} onClose={() => end(false)} onFix={onFix} />
      </Scope>,
    );
  });
}
