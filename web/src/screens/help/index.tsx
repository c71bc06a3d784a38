// Offers the help dialogs to the main window: support, about (with the update check) and the return to the
// previous generation.
import { useShell } from '../../shell/context';
import { dialogs, type DialogProps } from '../../shell/registry';
import { AboutDialog } from './AboutDialog';
import { RollbackDialog } from './RollbackDialog';
import { SupportDialog } from './SupportDialog';
import './help.css';
import { scoped } from '../../widgets/Scope';

function ShellAboutDialog({ onClose }: DialogProps) {
  const shell = useShell();
  return <AboutDialog profile={shell.session.profile} onToast={shell.onToast} onCheckUpdate={shell.onCheckUpdate} onClose={onClose} />;
}

function ShellSupportDialog({ onClose }: DialogProps) {
  const shell = useShell();
  return <SupportDialog session={shell.session} onToast={shell.onToast} onClose={onClose} />;
}

function ShellRollbackDialog({ onClose }: DialogProps) {
  const shell = useShell();
  return (
    <RollbackDialog
      profile={shell.session.profile}
      onToast={shell.onToast}
      onCancel={onClose}
      onConfirm={() => {
        onClose();
        shell.onRollback?.();
      }}
    />
  );
}

dialogs.support = scoped('help', ShellSupportDialog);
dialogs.about = scoped('help', ShellAboutDialog);
dialogs.rollback = scoped('help', ShellRollbackDialog);
