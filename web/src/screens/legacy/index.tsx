// Registers the conversion report with the shell, which opens it after a campaign of the previous version was
// converted.
import { backEnd, dialogs, type DialogProps } from '../../shell/registry';
import { LegacyReportDialog } from './LegacyReportDialog';
import type { LegacyReport } from './report';
import { scoped } from '../../widgets/Scope';

function ConversionDialog({ params, onClose }: DialogProps) {
  return (
    <LegacyReportDialog
      source={String(params.source ?? '')}
      savedAs={typeof params.savedAs === 'string' ? params.savedAs : null}
      report={params.report as LegacyReport}
      onClose={onClose}
    />
  );
}

dialogs.conversion = scoped('legacy', ConversionDialog);
backEnd.legacyConversion = true;
