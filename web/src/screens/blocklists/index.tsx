// Offers the blocklists screen to the main window, and the blocklist changes of a row selection to the shell.
import { useShell } from '../../shell/context';
import { blocklistParts, dialogs, type DialogProps } from '../../shell/registry';
import type { BlocklistKind } from '../../foundation/labels';
import { BlocklistsDialog } from './BlocklistsDialog';
import { changeBlocklist } from './changeBlocklist';
import { scoped } from '../../widgets/Scope';

export function ShellBlocklistsDialog({ params, onClose }: DialogProps) {
  const shell = useShell();
  const kind: BlocklistKind = params.kind === 'bouncelist' ? 'bouncelist' : 'blacklist';
  return (
    <BlocklistsDialog
      kind={kind}
      listsKey={shell.listsKey}
      status={shell.blocklists}
      onStatus={shell.onBlocklistStatus}
      onMarkAgain={shell.onBlocklistsChanged}
      onToast={shell.onToast}
      onClose={onClose}
    />
  );
}

dialogs.blocklists = scoped('blocklists', ShellBlocklistsDialog);
blocklistParts.change = changeBlocklist;
