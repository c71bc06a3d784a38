// The step "Vérifications": the whole check list of the campaign, run on opening and on demand.
import { RefreshCw, TriangleAlert } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { runChecklist } from '../../foundation/bridge/operations';
import { tr } from '../../foundation/i18n';
import { Spinner } from '../../widgets/Spinner';
import { ChecklistSummary, ChecklistView } from './ChecklistView';
import type { ChecklistResult } from './model';
import './checklist.css';

export interface ChecklistScreenProps {
  onFix: (action: string) => void;
  onToast: (text: string, long?: boolean) => void;
  onResult?: (result: ChecklistResult) => void;
}

export function ChecklistScreen({ onFix, onToast, onResult }: ChecklistScreenProps) {
  const [result, setResult] = useState<ChecklistResult | null>(null);
  const [running, setRunning] = useState(false);
  const live = useRef(true);
  // The shell may hand a new function at each render: the check reads the latest one.
  const toast = useRef(onToast);
  toast.current = onToast;
  const report = useRef(onResult);
  report.current = onResult;
  const check = useCallback(async () => {
    setRunning(true);
    try {
      const next = (await runChecklist(null)) as ChecklistResult;
      if (live.current) {
        setResult(next);
        report.current?.(next);
      }
    } catch (e) {
      if (live.current) toast.current(errorText(e), true);
    } finally {
      if (live.current) setRunning(false);
    }
  }, []);
  useEffect(() => {
    live.current = true;
    void check();
    return () => {
      live.current = false;
    };
  }, [check]);
  return (
    <div className="screen-page cl-page">
      <header className="screen-head cl-head">
        <div>
          <h1>{tr('Checklist')}</h1>
          <p className="muted">
            {tr(
              'Vérifications avant l\'envoi : destinataires, message (longueur, encodage, liens), expéditeur, horaires, crédit. Elles sont refaites avant chaque envoi.',
            )}
          </p>
        </div>
        <button type="button" className="btn" disabled={running} onClick={() => void check()}>
          <RefreshCw size={15} className={running ? 'spinning' : undefined} aria-hidden />
          {tr('Vérifier à nouveau')}
        </button>
      </header>
      {result ? (
        <>
          <ChecklistSummary result={result} />
          {!result.online ? (
            <p className="notice-line cl-offline" role="note">
              <TriangleAlert size={16} aria-hidden />
              {tr('Hors connexion : les points qui demandent l\'API ne sont pas vérifiés.')}
            </p>
          ) : null}
          <div className="card cl-card">
            <ChecklistView result={result} onFix={onFix} />
          </div>
        </>
      ) : (
        <div className="cl-loading">
          <Spinner size={22} />
          <span className="muted">{tr('Vérification de la campagne…')}</span>
        </div>
      )}
    </div>
  );
}
