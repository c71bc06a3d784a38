// Registers the home screen with the shell, which shows it in place of the workspace.
import { homeScreen, dialogs } from '../../shell/registry';
import { useShell } from '../../shell/context';
import { HomeScreen } from './HomeScreen';
import { scoped } from '../../widgets/Scope';

function ShellHomeScreen() {
  const shell = useShell();
  return (
    <HomeScreen
      session={shell.session}
      onToast={shell.onToast}
      accountName={shell.accountName}
      email={shell.session.profile.email}
      credit={shell.credit}
      onNew={shell.onNewCampaign}
      onOpenDialog={() => shell.onOpenCampaign()}
      onOpenPath={(path) => shell.onOpenCampaign(path)}
      onAllRecents={shell.onAllRecents}
      onScheduled={() => {
        if (dialogs.scheduled) shell.openDialog('scheduled');
      }}
    />
  );
}

homeScreen.Component = scoped('home', ShellHomeScreen);
