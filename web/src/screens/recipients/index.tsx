// Registers the recipients page with the shell.
import { useShell } from '../../shell/context';
import { pages } from '../../shell/registry';
import { RecipientsPage } from './RecipientsPage';

pages.recipients = function ShellRecipientsPage() {
  return <RecipientsPage {...useShell()} />;
};

export { RecipientsPage };
