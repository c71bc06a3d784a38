// "Exporter les destinataires": the chosen rows to a CSV file or an xlsx workbook.
import { Upload } from 'lucide-react';
import { useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import { pickExportPath } from '../../foundation/files';
import { tr } from '../../foundation/i18n';
import { highlightCodes } from '../../foundation/labels';
import { ScopeChooser } from '../../widgets/ScopeChooser';
import { Spinner } from '../../widgets/Spinner';
import { ToolDialog } from '../../widgets/ToolDialog';
import { defaultScope, scopeTarget, type ScopeChoice } from '../../widgets/rowScope';
import {
  encodingLabels,
  exportBaseName,
  exportedToast,
  extraLabels,
  formatLabels,
  readExportChoices,
  saveExportChoices,
  separatorLabels,
  type ExportChoices,
} from './exportChoices';
import type { RecipientsDialogProps } from './parts';
import { highlightLabelOf } from './highlightLabel';

function RadioGroup<T extends string>({
  name,
  options,
  value,
  disabled,
  onChange,
}: {
  name: string;
  options: ReadonlyArray<[T, string]>;
  value: T;
  disabled: boolean;
  onChange: (value: T) => void;
}) {
  return (
    <div className="scope-chooser" role="radiogroup">
      {options.map(([option, label]) => (
        <label key={option} className="radio-line">
          <input type="radio" name={name} value={option} checked={value === option} disabled={disabled} onChange={() => onChange(option)} />
          {tr(label)}
        </label>
      ))}
    </div>
  );
}

export function ExportDialog({ info, scope, onToast, onClose }: RecipientsDialogProps) {
  const [choices, setChoices] = useState<ExportChoices>(readExportChoices);
  const [choice, setChoice] = useState<ScopeChoice>(() => defaultScope(scope));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { target, count } = scopeTarget(scope, choice);
  const set = (change: Partial<ExportChoices>) => setChoices((c) => ({ ...c, ...change }));

  const run = async () => {
    setError(null);
    const path = await pickExportPath(choices.format, exportBaseName(info.path), info.path);
    if (path === null) return;
    setBusy(true);
    saveExportChoices(choices);
    const highlightNames = Object.fromEntries(highlightCodes.map((code) => [String(code), highlightLabelOf(info, code)]));
    try {
      const result = await docApi.exportRows(target, { ...choices, path, highlightNames });
      onToast(exportedToast(result), true);
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  const csvOff = busy || choices.format !== 'csv';
  return (
    <ToolDialog
      title={tr('Exporter les destinataires')}
      busy={busy}
      onClose={onClose}
      footer={
        <>
          <span className="tool-status">{error ? <span className="ko">{error}</span> : null}</span>
          {busy ? <Spinner /> : null}
          <button type="button" className="btn btn-primary" disabled={busy || count === 0} onClick={() => void run()}>
            <Upload size={15} aria-hidden /> {tr('Exporter…')}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {tr('Annuler')}
          </button>
        </>
      }
    >
      <h3>{tr('Lignes à exporter')}</h3>
      <ScopeChooser name="export-scope" scope={scope} value={choice} onChange={setChoice} disabled={busy} />
      <p className="dialog-note">{tr('Dans l\'ordre de la grille, avec le numéro et toutes les colonnes de la liste.')}</p>
      <h3>{tr('Format')}</h3>
      <RadioGroup name="export-format" options={formatLabels} value={choices.format} disabled={busy} onChange={(format) => set({ format })} />
      <h3>{tr('Séparateur')}</h3>
      <RadioGroup name="export-separator" options={separatorLabels} value={choices.separator} disabled={csvOff} onChange={(separator) => set({ separator })} />
      <h3>{tr('Encodage')}</h3>
      <RadioGroup name="export-encoding" options={encodingLabels} value={choices.encoding} disabled={csvOff} onChange={(encoding) => set({ encoding })} />
      <h3>{tr('Colonnes supplémentaires')}</h3>
      <div className="scope-chooser">
        {extraLabels.map(([key, label]) => (
          <label key={key} className="radio-line">
            <input type="checkbox" checked={choices[key]} disabled={busy} onChange={(e) => set({ [key]: e.target.checked })} />
            {tr(label)}
          </label>
        ))}
      </div>
    </ToolDialog>
  );
}
