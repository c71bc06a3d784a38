// The report shown after a campaign of the previous version was converted: what was taken over, what changed on
// the way and what to check before sending. It only presents the report; it calls no operation.
import { AlertTriangle, CircleCheck, FileText, Info } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trCount } from '../../foundation/i18n';
import { DialogFrame } from '../../widgets/DialogFrame';
import { checkLines, stateLines, tiles, type LegacyReport } from './report';
import './legacy.css';

export interface LegacyReportDialogProps {
  source: string;
  savedAs: string | null;
  report: LegacyReport;
  onClose: () => void;
}

export function LegacyReportDialog({ source, savedAs, report, onClose }: LegacyReportDialogProps) {
  const close = useRef(onClose);
  close.current = onClose;
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    ok.current?.focus();
    // Before any other listener, and no further: Escape closes this dialog only.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  const states = stateLines(report);
  const renamed = report.renamed;
  const checks = checkLines(report);
  const knowing: string[] = [];
  if (report.functions > 0)
    knowing.push(
      trCount(
        report.functions,
        '{n} fonction de personnalisation reprise (Message > Fonctions).',
        '{n} fonctions de personnalisation reprises (Message > Fonctions).',
      ),
    );
  if (report.testNumbers > 0)
    knowing.push(trCount(report.testNumbers, '{n} numéro de test repris.', '{n} numéros de test repris.'));
  knowing.push(tr("Les envois de l'ancienne version sont repris dans l'historique ; leurs statuts de remise ne sont pas relus."));
  return (
    <DialogFrame className="dialog legacy-report" label={tr('Bilan de la conversion de {source}', { source })} top>
      <div className="legacy-head">
        <CircleCheck size={28} className="legacy-ok" aria-hidden />
        <div>
          <h2>{tr('« {source} » convertie', { source })}</h2>
          <p className="muted">
            {savedAs
              ? tr("Enregistrée dans « {savedAs} ». L'ancien fichier n'est pas modifié.", { savedAs })
              : tr("L'ancien fichier n'est pas modifié.")}
          </p>
        </div>
      </div>
      <div className="legacy-body">
        {savedAs === null && (
          <div className="legacy-unsaved" role="note">
            {tr('Pas encore enregistrée : enregistrez la campagne pour créer le nouveau fichier.')}
          </div>
        )}
        <div className="legacy-tiles">
          {tiles(report).map((tile) => (
            <div className="legacy-tile" key={tile.label}>
              <strong>{formatNumber(tile.count)}</strong>
              <span>{tile.label}</span>
            </div>
          ))}
        </div>
        <h3>{tr('État des numéros')}</h3>
        {states.length === 0 ? (
          <p className="muted">{tr('Aucun numéro invalide, en doublon, désabonné ou NPAI.')}</p>
        ) : (
          <ul className="legacy-states">
            {states.map((line) => (
              <li key={line.label}>
                <span>{line.label}</span>
                <strong>{formatNumber(line.count)}</strong>
              </li>
            ))}
          </ul>
        )}
        {renamed.length > 0 && (
          <>
            <h3>{tr('Colonnes renommées')}</h3>
            <ul className="legacy-renamed">
              {renamed.map(([from, to], i) => (
                <li key={i}>
                  <code>{from}</code> <span className="muted">{tr('devient')}</span> <code>{to}</code>
                </li>
              ))}
            </ul>
          </>
        )}
        <h3>{tr('À savoir')}</h3>
        <ul className="legacy-notes">
          <li>
            <FileText size={14} aria-hidden />
            <span>
              {report.message
                ? tr('Message repris : les champs [Champ] sont devenus {{Champ}}.')
                : tr("Pas de message dans l'ancienne campagne.")}
            </span>
          </li>
          {knowing.map((text) => (
            <li key={text}>
              <Info size={14} aria-hidden />
              <span>{text}</span>
            </li>
          ))}
        </ul>
        {checks.length > 0 && (
          <>
            <h3 className="legacy-check-title">
              <AlertTriangle size={15} aria-hidden />
              {tr('À vérifier')}
            </h3>
            <ul className="legacy-checks">
              {checks.map((line) => (
                <li key={line.text}>
                  {line.text}
                  {line.codes.map((code) => (
                    <code key={code}> {code}</code>
                  ))}
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
      <div className="dialog-footer">
        <button type="button" className="btn btn-primary" ref={ok} onClick={onClose}>
          {tr('OK')}
        </button>
      </div>
    </DialogFrame>
  );
}
