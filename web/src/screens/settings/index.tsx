// Offers the options dialog to the main window and the network dialog to the sign-in screen.
import { useShell } from '../../shell/context';
import { dialogs, standalone, type DialogProps } from '../../shell/registry';
import { tabOf } from './model';
import { NetworkDialog } from './NetworkDialog';
import { SettingsDialog } from './SettingsDialog';
import { scoped } from '../../widgets/Scope';

function ShellSettingsDialog({ params, onClose }: DialogProps) {
  const shell = useShell();
  return <SettingsDialog firstTab={tabOf(params.tab)} onToast={shell.onToast} onClose={onClose} />;
}

dialogs.settings = scoped('settings', ShellSettingsDialog);
standalone.network = scoped('settings', NetworkDialog);
