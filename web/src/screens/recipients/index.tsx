// Registers the recipients page with the shell.
import { useShell } from '../../shell/context';
import { pages } from '../../shell/registry';
import { LinkedListBanner } from './LinkedListBanner';
import { recipientsParts } from './parts';
import { RecipientsPage } from './RecipientsPage';
import { SourceRefreshDialog } from './SourceRefreshDialog';
import { scoped } from '../../widgets/Scope';

pages.recipients = scoped('recipients', function ShellRecipientsPage() {
  return <RecipientsPage {...useShell()} />;
});

recipientsParts.LinkedListBanner = LinkedListBanner;
recipientsParts.SourceRefreshDialog = SourceRefreshDialog;

export { RecipientsPage };
