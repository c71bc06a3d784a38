// Registers the step "Résultats" with the shell.
import { useShell } from '../../shell/context';
import { pages } from '../../shell/registry';
import { ResultsScreen } from './ResultsScreen';
import { scoped } from '../../widgets/Scope';

pages.results = scoped('results', function ShellResultsPage() {
  const shell = useShell();
  return <ResultsScreen info={shell.info} onInfo={shell.onInfo} onToast={shell.onToast} onShowInList={shell.onShowInList} />;
});

export { ResultsScreen };
