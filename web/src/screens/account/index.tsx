// Offers the account dialogs to the main window: senders, scheduled sendings, credit and prices, sending history.
import { useShell } from '../../shell/context';
import { dialogs, type DialogProps } from '../../shell/registry';
import { CreditDialog } from './CreditDialog';
import { HistoryDialog } from './HistoryDialog';
import { ScheduledSendingsDialog } from './ScheduledSendingsDialog';
import { SendersDialog } from './SendersDialog';
import './account.css';
import { scoped } from '../../widgets/Scope';

function ShellSendersDialog({ onClose }: DialogProps) {
  const shell = useShell();
  return <SendersDialog accountKey={shell.listsKey} suggestion={shell.info.message?.sender ?? ''} onToast={shell.onToast} onClose={onClose} />;
}

function ShellScheduledDialog({ onClose }: DialogProps) {
  const shell = useShell();
  return <ScheduledSendingsDialog onInfo={shell.onInfo} onCredit={shell.refreshUser} onToast={shell.onToast} onClose={onClose} />;
}

function ShellCreditDialog({ onClose }: DialogProps) {
  const shell = useShell();
  return <CreditDialog onToast={shell.onToast} onClose={onClose} />;
}

function ShellHistoryDialog({ onClose }: DialogProps) {
  const shell = useShell();
  return <HistoryDialog onToast={shell.onToast} onClose={onClose} />;
}

dialogs.senders = scoped('account', ShellSendersDialog);
dialogs.scheduled = scoped('account', ShellScheduledDialog);
dialogs.credit = scoped('account', ShellCreditDialog);
dialogs.history = scoped('account', ShellHistoryDialog);
