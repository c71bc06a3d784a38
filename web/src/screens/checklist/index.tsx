// Registers the step "Vérifications", the step banner, the show markers and the check before a sending.
import { runChecklist } from '../../foundation/bridge/operations';
import { useShell } from '../../shell/context';
import { checklistParts, pages } from '../../shell/registry';
import { askChecklist } from './ChecklistDialog';
import { ChecklistScreen } from './ChecklistScreen';
import { needsDialog, showTarget, type ChecklistResult } from './model';
import { showElement } from './showElement';
import { StepBanner } from './StepBanner';
import { scoped } from '../../widgets/Scope';

pages.checklist = scoped('checklist', function ShellChecklistPage() {
  const shell = useShell();
  return <ChecklistScreen onFix={shell.onFix} onToast={shell.onToast} onResult={(r) => shell.onChecklist(r.items)} />;
});

checklistParts.StepBanner = scoped('checklist', StepBanner);
checklistParts.showTargets = showTarget;
checklistParts.showElement = (key) => showElement(key);
checklistParts.confirmSend = async (scheduledAt, onFix) => {
  const result = (await runChecklist(scheduledAt)) as ChecklistResult;
  if (!needsDialog(result)) return true;
  return askChecklist(result, onFix);
};

export { ChecklistScreen };
