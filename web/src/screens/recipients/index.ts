// Registers the recipients page with the shell.
import { pages } from '../../shell/registry';
import { RecipientsPage } from './RecipientsPage';

pages.recipients = RecipientsPage;

export { RecipientsPage };
