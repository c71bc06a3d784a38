// The diagnosis panel: probes every server the application needs with the proxy as edited, shows one line per
// server and the sign-in's return port, and copies the report for the user's IT department.
import { CircleCheck, CircleX, Copy, Stethoscope } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { errorText } from '../../foundation/bridge';
import { appInfo } from '../../foundation/bridge/operations';
import { appVersion, buildStamp } from '../../foundation/constants';
import { useFocusTarget } from '../../foundation/dialogs';
import { tr } from '../../foundation/i18n';
import { focusKeys } from '../../shell/registry';
import { Spinner } from '../../widgets/Spinner';
import { diagnosisReport, type ProxyRecord } from './model';
import { useDiagnosis } from './useDiagnosis';

async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard) throw tr('Presse-papiers indisponible.');
  await navigator.clipboard.writeText(text);
}

export function NetworkDiagnosis({ proxy }: { proxy: ProxyRecord }) {
  const diagnosis = useDiagnosis(proxy);
  const { running, rows, error, outdated, copied } = diagnosis;
  const list = useRef<HTMLUListElement>(null);
  // After a run, the copy of its report, or a new run when there is none.
  const next = useFocusTarget<HTMLButtonElement>(focusKeys.diagnosis, !running);
  // The rows land below the fold of the tab: bring them into sight.
  useEffect(() => {
    if (rows) list.current?.scrollIntoView?.({ block: 'nearest' });
  }, [rows]);

  const copy = async () => {
    if (!rows) return;
    diagnosis.setError(null);
    const os = await appInfo().then(
      (info) => info.os,
      () => null,
    );
    const report = diagnosisReport({ version: appVersion, build: buildStamp, os, proxy, date: new Date().toLocaleString(), rows });
    try {
      await copyText(report);
      diagnosis.setCopied(true);
    } catch (failure) {
      diagnosis.setError(errorText(failure));
    }
  };

  return (
    <section className="settings-section diagnosis" aria-label={tr('Diagnostic')}>
      <h3>{tr('Diagnostic')}</h3>
      <p className="dialog-note">
        {tr(
          "Vérifie que chaque serveur utilisé par l'application est joignable depuis ce poste, avec les réglages ci-dessus, avant même de les enregistrer (et, pour l'authentification, le mot de passe déjà enregistré).",
        )}
      </p>
      <div className="diagnosis-actions">
        <button type="button" className="btn" ref={rows ? undefined : next} disabled={running} onClick={diagnosis.run}>
          {running ? <Spinner size={14} /> : <Stethoscope size={14} aria-hidden />}
          {tr('Lancer le diagnostic')}
        </button>
        {rows ? (
          <button type="button" className="btn" ref={next} onClick={() => void copy()}>
            <Copy size={14} aria-hidden />
            {copied ? tr('Rapport copié') : tr('Copier le rapport')}
          </button>
        ) : null}
      </div>
      {error ? (
        <div className="alert" role="alert">
          {error}
        </div>
      ) : null}
      {outdated ? (
        <p className="diagnosis-outdated" role="status">
          {tr('Les réglages du proxy ont changé pendant le diagnostic : relancez-le pour tester les nouveaux.')}
        </p>
      ) : null}
      {rows ? (
        <ul className="diagnosis-rows" ref={list}>
          {rows.map((row, i) => (
            <li key={i} className={row.ok ? 'diagnosis-row' : 'diagnosis-row failed'}>
              {row.ok ? <CircleCheck size={16} className="ico-ok" aria-hidden /> : <CircleX size={16} className="ico-ko" aria-hidden />}
              <div className="diagnosis-text">
                <div>
                  <strong>{row.name}</strong>
                  {row.ms !== null ? ` · ${row.ms} ms` : ''}
                </div>
                <div className="diagnosis-url">{row.url}</div>
                <div className="diagnosis-message">{row.message}</div>
              </div>
            </li>
          ))}
        </ul>
      ) : null}
      {rows?.some((r) => !r.ok) ? (
        <p className="dialog-note">
          {tr(
            "En entreprise, transmettez le rapport à votre service informatique : il indique les adresses à autoriser. Vous pouvez aussi l'envoyer au support Dravem.",
          )}
        </p>
      ) : null}
    </section>
  );
}
