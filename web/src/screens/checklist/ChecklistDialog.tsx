// The check list before a sending: what blocks it, what deserves a look and what could not be checked. With an
// error it can only be closed; with warnings alone the user may go on.
import { ListChecks } from 'lucide-react';
import { useEffect, useId, useRef } from 'react';
import { createRoot } from 'react-dom/client';
import { tr } from '../../foundation/i18n';
import { DialogFrame, DialogHead } from '../../widgets/DialogFrame';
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
  useEffect(() => first.current?.focus(), []);
  const goOn = onContinue && mayContinue(result);
  const listed = { ...result, items: dialogItems(result.items) };
  return (
    <DialogFrame className="dialog tool-dialog cl-dialog" labelledBy={titleId} escapeAnywhere onEscape={onClose}>
      <DialogHead
        className="tool-head"
        titleId={titleId}
        icon={<ListChecks size={18} aria-hidden />}
        title={tr('Vérifications avant envoi')}
        onClose={onClose}
      />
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
    </DialogFrame>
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
