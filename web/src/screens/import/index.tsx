// Offers the import dialog to the main window, which opens it on the recipients screen's import command.
import { useShell } from '../../shell/context';
import { dialogs, type DialogProps } from '../../shell/registry';
import { ImportDialog } from './ImportDialog';
import { scoped } from '../../widgets/Scope';

export function ShellImportDialog({ onClose }: DialogProps) {
  const shell = useShell();
  return (
    <ImportDialog
      info={shell.info}
      onDone={(info, report, warning) => {
        shell.onImported(info, report);
        if (warning) shell.onToast(warning, true, { level: 'error' });
      }}
      onClose={onClose}
    />
  );
}

dialogs.import = scoped('import', ShellImportDialog);
