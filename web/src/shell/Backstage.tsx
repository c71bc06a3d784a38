// The "Fichier" view: the campaign commands, the recent campaigns and the account.
import { House, LogOut, Power, X, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { docApi } from '../foundation/bridge/operations';
import type { RecentFile } from '../foundation/bridge/records';
import { settleFocus } from '../foundation/dialogs';
import { campaignExtension } from '../foundation/constants';
import { formatDate } from '../foundation/format/dates';
import { tr } from '../foundation/i18n';
import { keyTitle, type Command } from '../widgets/commands';
import type { ShellCommands } from './commands';
import type { Session } from './session';

export interface BackstageProps {
  session: Session;
  currentPath: string | null;
  // Its campaign commands with their keys; a save is clicked through onSave and onSaveAs, which say whether it was made.
  commands: ShellCommands;
  mac: boolean;
  onHome: () => void;
  onSave: () => Promise<boolean>;
  onSaveAs: () => Promise<boolean>;
  onOpenPath: (path: string) => void;
  onSignOut: () => void;
  onQuit: () => void;
  reportError: (failure: unknown) => void;
}

export function Backstage(props: BackstageProps) {
  const { session, currentPath, commands: c, mac, reportError } = props;
  const [recents, setRecents] = useState<RecentFile[] | null>(null);
  // The button that opened the view ("Fichier"), read as it is first drawn.
  const [opener] = useState(() => document.activeElement);

  // Closed, it gives the focus back to that button as a menu does, so that a dialog one of its commands opens gives
  // it back there too; its commands replace the screen, so the next step one of them asked for comes first.
  useEffect(
    () => () => {
      settleFocus();
      const now = document.activeElement;
      if ((!now || now === document.body) && opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
    },
    [opener],
  );

  useEffect(() => {
    let live = true;
    docApi.recents().then(
      (list) => live && setRecents(Array.isArray(list) ? list : []),
      (e) => {
        if (!live) return;
        setRecents([]);
        reportError(e);
      },
    );
    return () => {
      live = false;
    };
  }, [reportError]);

  const forget = async (path: string) => {
    try {
      await docApi.forgetRecent(path);
      setRecents((list) => (list ?? []).filter((r) => r.path !== path));
    } catch (e) {
      reportError(e);
    }
  };

  const closingOnSuccess = (run: () => Promise<boolean>) => async () => {
    if (await run()) c.closeBackstage.run();
  };

  const campaignCommands: { command: Command & { icon: LucideIcon }; onClick: () => void }[] = [
    { command: c.newCampaign, onClick: c.newCampaign.run },
    { command: c.open, onClick: c.open.run },
    { command: c.save, onClick: closingOnSuccess(props.onSave) },
    { command: c.saveAs, onClick: closingOnSuccess(props.onSaveAs) },
  ];

  return (
    <div className="backstage" role="dialog" aria-label={tr('Fichier')}>
      <nav className="bs-commands">
        <button type="button" title={keyTitle(c.closeBackstage, mac)} onClick={c.closeBackstage.run}>
          {c.closeBackstage.label}
        </button>
        <button type="button" title={tr("Fermer la campagne et revenir à l'accueil")} onClick={props.onHome}>
          <House size={16} aria-hidden /> {tr('Accueil')}
        </button>
        {campaignCommands.map(({ command, onClick }) => (
          <button key={command.id} type="button" disabled={command.enabled === false} title={keyTitle(command, mac)} onClick={onClick}>
            <command.icon size={16} aria-hidden /> {command.label}
          </button>
        ))}
        <span className="spacer" />
        <button type="button" onClick={props.onSignOut}>
          <LogOut size={16} aria-hidden /> {tr('Se déconnecter')}
        </button>
        <button type="button" onClick={props.onQuit}>
          <Power size={16} aria-hidden /> {tr('Quitter')}
        </button>
      </nav>
      <div className="bs-content">
        <h2>{tr('Campagnes récentes')}</h2>
        {recents === null ? (
          <p className="muted">{tr('Chargement…')}</p>
        ) : recents.length === 0 ? (
          <p className="muted">
            {tr('Aucune campagne récente. Les fichiers {extension} que vous ouvrez ou enregistrez apparaîtront ici.', {
              extension: `.${campaignExtension}`,
            })}
          </p>
        ) : (
          <ul className="bs-recents">
            {recents.map((r) => (
              <li key={r.path} className={r.path === currentPath ? 'bs-recent current' : 'bs-recent'}>
                <button
                  type="button"
                  className="bs-recent-open"
                  disabled={!r.exists}
                  title={r.exists ? r.path : tr('Fichier introuvable (déplacé ou supprimé)')}
                  onClick={() => props.onOpenPath(r.path)}
                >
                  <strong>{r.fileName}</strong>
                  <span className="muted">{r.exists ? r.folder : tr('Introuvable')}</span>
                  <span className="dim">{formatDate(r.openedAt)}</span>
                </button>
                <button type="button" className="icon-button bs-forget" title={tr('Retirer de la liste')} aria-label={tr('Retirer de la liste')} onClick={() => void forget(r.path)}>
                  <X size={14} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        )}
        <h2>{tr('Compte')}</h2>
        <div className="card bs-account">
          <div>{session.profile.email}</div>
          <div className="muted">{tr('Compte {id}', { id: session.profile.technicalId })}</div>
        </div>
      </div>
    </div>
  );
}
