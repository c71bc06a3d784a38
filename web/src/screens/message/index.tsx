// Registers the Message step and the message preview with the shell.
import { useShell } from '../../shell/context';
import { dialogs, pages, type DialogProps } from '../../shell/registry';
import { FunctionsEditor } from './FunctionsEditor';
import { MessageEditor } from './MessageEditor';
import { SmsPreviewDialog } from './SmsPreviewDialog';
import { scoped } from '../../widgets/Scope';

pages.message = scoped('message', function ShellMessagePage() {
  const shell = useShell();
  return (
    <MessageEditor
      info={shell.info}
      onInfo={shell.onInfo}
      onToast={shell.onToast}
      flushRef={shell.flushRef}
      onPreview={shell.onPreview}
      onSenders={shell.onSenders}
    />
  );
});

dialogs.preview = scoped('message', function ShellPreviewDialog({ params, onClose }: DialogProps) {
  return <SmsPreviewDialog startIndex={typeof params.index === 'number' ? params.index : 0} onClose={onClose} />;
});

export { FunctionsEditor, MessageEditor, SmsPreviewDialog };
