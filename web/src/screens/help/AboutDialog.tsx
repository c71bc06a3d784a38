// The about dialog: the version and build, the account and installation rows, the credits, and the way to the
// update check.
import { useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { appInfo } from '../../foundation/bridge/operations';
import type { AppInfo } from '../../foundation/bridge/records';
import { appVersion, buildStamp, logoUrl } from '../../foundation/constants';
import { installReport, installRows, type SessionProfile } from '../../foundation/files';
import { tr } from '../../foundation/i18n';
import { HelpDialogFrame } from '../../widgets/HelpDialogFrame';

export interface AboutDialogProps {
  profile: SessionProfile;
  onToast: (text: string, long?: boolean) => void;
  // Absent outside the application, where there is nothing to update.
  onCheckUpdate?: () => void;
  onClose: () => void;
}

export function AboutDialog({ profile, onToast, onCheckUpdate, onClose }: AboutDialogProps) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    appInfo().then(
      (i) => live && setInfo(i),
      (e: unknown) => live && onToast(errorText(e), true),
    );
    return () => {
      live = false;
    };
  }, [onToast]);

  const rows = installRows(profile, info);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(installReport({ profile }, info));
      onToast(tr('Informations copiées : collez-les dans votre message au support.'));
    } catch {
      onToast(tr('Copie impossible : sélectionnez le texte à la main.'), true);
    }
  };

  return (
    <HelpDialogFrame
      label={tr("À propos de Tolvix")}
      header={tr('À propos')}
      width={660}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" disabled={!info} onClick={() => void copy()}>
            {tr('Copier les informations')}
          </button>
          {onCheckUpdate ? (
            <button
              type="button"
              className="btn"
              onClick={() => {
                onClose();
                onCheckUpdate();
              }}
            >
              {tr('Rechercher une mise à jour')}
            </button>
          ) : null}
          <button type="button" className="btn btn-primary" autoFocus onClick={onClose}>
            {tr('Fermer')}
          </button>
        </>
      }
    >
      <div className="about-head">
        <span className="about-logo">
          <img src={logoUrl} alt="" width={40} height={40} />
        </span>
        <div>
          <h2 className="about-title">Tolvix</h2>
          <div>
            {tr('Version {version}', { version: appVersion })}
            {info ? ` (${info.build})` : ''}
          </div>
          <div className="help-muted">{tr('Build : {build}', { build: buildStamp })}</div>
        </div>
      </div>
      <dl className="about-rows">
        {rows.map(([label, value]) => (
          <div key={label} className="about-row">
            <dt>{label}</dt>
            <dd title={value}>{value}</dd>
          </div>
        ))}
      </dl>
      <p className="help-small">
        {tr("Construit avec GTK et WebKitGTK, React et SQLite, ainsi que d'autres composants libres.")}
      </p>
      <p className="help-small">{tr('© {year} Dravem. Tous droits réservés.', { year: String(new Date().getFullYear()) })}</p>
    </HelpDialogFrame>
  );
}
