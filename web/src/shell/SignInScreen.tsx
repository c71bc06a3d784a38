// The sign-in screen: the brand column, and a card that starts, follows or reports the browser sign-in.
import { Check } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { errorText, insideApp } from '../foundation/bridge';
import { appVersion, buildStamp, logoUrl, type SignInConfig } from '../foundation/constants';
import { tr, trContext } from '../foundation/i18n';
import { Spinner } from '../widgets/Spinner';
import { standalone } from './registry';
import { cancelSignIn, signIn, type UserProfile } from './session';

export interface SignInScreenProps {
  config: SignInConfig;
  onLoggedIn: (profile: UserProfile) => void;
  autoStart: boolean;
  onAutoStarted: () => void;
  restoreError: string | null;
  onRetryRestore: () => void;
}

type Phase = { kind: 'idle' } | { kind: 'waiting' } | { kind: 'error'; message: string };

const cancelled = 'Connexion annulée.';

// A cancellation comes back in either language, depending on when the back end's language was set.
export function isCancellation(message: string): boolean {
  return message === cancelled || message === tr(cancelled);
}

function hostOf(address: string): string {
  try {
    return new URL(address).hostname;
  } catch {
    return address;
  }
}

export function SignInScreen({ config, onLoggedIn, autoStart, onAutoStarted, restoreError, onRetryRestore }: SignInScreenProps) {
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const [networkOpen, setNetworkOpen] = useState(false);
  const started = useRef(false);
  const inside = insideApp();

  const start = async () => {
    setPhase({ kind: 'waiting' });
    try {
      const profile = await signIn(config);
      onLoggedIn(profile);
    } catch (e) {
      const message = errorText(e);
      setPhase(isCancellation(message) ? { kind: 'idle' } : { kind: 'error', message });
    }
  };

  useEffect(() => {
    if (!autoStart || !inside || started.current) return;
    started.current = true;
    onAutoStarted();
    void start();
    // Started once per screen, whatever renders follow.
  }, [autoStart, inside]);

  const error = phase.kind === 'error' ? phase.message : restoreError;
  const NetworkDialog = standalone.network;

  return (
    <div className="signin">
      <aside className="signin-brand">
        <div className="signin-logo">
          <img src={logoUrl} alt="Tolvix" />
        </div>
        <h1>Tolvix</h1>
        <p className="signin-tagline">{tr('Vos campagnes SMS, vos listes, votre poste.')}</p>
        <ul className="signin-points">
          {[
            tr('Destinataires gérés en local, une liste par campagne'),
            tr('Envoi, crédit et résultats via votre compte Dravem'),
            tr("Reprise des campagnes de l'ancienne version"),
          ].map((point) => (
            <li key={point}>
              <Check size={16} aria-hidden />
              <span>{point}</span>
            </li>
          ))}
        </ul>
        <div className="signin-version">
          <div>{tr('Version {version}', { version: appVersion })}</div>
          <div>{tr('Build : {build}', { build: buildStamp })}</div>
        </div>
      </aside>
      <main className="signin-main">
        <div className="signin-card">
          {phase.kind === 'waiting' ? (
            <div className="signin-waiting" role="status">
              <Spinner size={28} />
              <h2>{tr('Terminez la connexion dans votre navigateur')}</h2>
              <p>
                {tr('Une page ')}
                <strong>{hostOf(config.issuerUrl)}</strong>
                {tr(
                  " vient de s'ouvrir : connectez-vous si besoin, vérifiez le compte à ouvrir, puis cliquez sur « Autoriser ». Tolvix s'ouvrira automatiquement.",
                )}
              </p>
              <button type="button" className="btn" onClick={() => void cancelSignIn().catch(() => {})}>
                {tr('Annuler')}
              </button>
            </div>
          ) : (
            <>
              <h2>{trContext('écran de connexion', 'Connexion')}</h2>
              <p>
                {tr(
                  'Utilisez votre compte Dravem. La connexion se fait dans votre navigateur habituel ; votre mot de passe n\'est jamais saisi dans l\'application.',
                )}
              </p>
              {error ? (
                <div className="alert" role="alert">
                  {error}
                </div>
              ) : null}
              <div className="signin-actions">
                {restoreError && phase.kind !== 'error' ? (
                  <>
                    <button type="button" className="btn btn-primary btn-lg" disabled={!inside} onClick={onRetryRestore}>
                      {tr('Réessayer')}
                    </button>
                    <button type="button" className="btn btn-lg" disabled={!inside} onClick={() => void start()}>
                      {tr('Se reconnecter dans le navigateur')}
                    </button>
                  </>
                ) : (
                  <button type="button" className="btn btn-primary btn-lg" disabled={!inside} onClick={() => void start()}>
                    {tr('Se connecter avec mon compte Dravem')}
                  </button>
                )}
              </div>
              {!inside ? <p className="signin-hint">{tr("La connexion SSO n'est disponible que dans l'application installée.")}</p> : null}
              {NetworkDialog ? (
                <button type="button" className="btn-link signin-network" onClick={() => setNetworkOpen(true)}>
                  {tr('Réseau et diagnostic')}
                </button>
              ) : null}
            </>
          )}
        </div>
      </main>
      {networkOpen && NetworkDialog ? <NetworkDialog onClose={() => setNetworkOpen(false)} /> : null}
    </div>
  );
}
