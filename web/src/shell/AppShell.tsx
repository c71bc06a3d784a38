// Inside the application the main shell; in a plain browser, a notice that the campaigns need the application.
import { insideApp } from '../foundation/bridge';
import { trRich } from '../foundation/i18n';
import { MainShell } from './MainShell';
import type { Session } from './session';

export interface AppShellProps {
  session: Session;
  onLogout: () => void;
  onSwitchAccount: () => void;
}

const devCommand = 'scripts/run.sh';

export function AppShell(props: AppShellProps) {
  if (insideApp()) return <MainShell {...props} />;
  return (
    <div className="outside">
      <h1>Tolvix Desktop</h1>
      <p>
        {trRich("Les campagnes sont lues et enregistrées par l'application : lancez-la avec {command}.", {
          command: <code>{devCommand}</code>,
        })}
      </p>
    </div>
  );
}
