// Registers the step "Filtres & envoi" with the shell.
import { useShell } from '../../shell/context';
import { pages } from '../../shell/registry';
import { SendScreen } from './SendScreen';
import { scoped } from '../../widgets/Scope';

pages.send = scoped('send', function ShellSendPage() {
  const shell = useShell();
  return (
    <SendScreen
      info={shell.info}
      listsKey={shell.listsKey}
      onInfo={shell.onInfo}
      onToast={shell.onToast}
      onSent={shell.onSent}
      onFix={shell.onFix}
    />
  );
});

export { SendScreen };
