// "Mise à jour groupée": one value written into one user column of the chosen rows, as one undo step.
import { ListChecks } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import { tr, trCount } from '../../foundation/i18n';
import { ScopeChooser } from '../../widgets/ScopeChooser';
import { Spinner } from '../../widgets/Spinner';
import { ToolDialog } from '../../widgets/ToolDialog';
import { defaultScope, scopeTarget, type ScopeChoice } from '../../widgets/rowScope';
import type { RecipientsDialogProps } from './parts';

export function BulkUpdateDialog({ info, scope, onInfo, onToast, onClose }: RecipientsDialogProps) {
  const columns = info.columns;
  const [column, setColumn] = useState<number | null>(columns[0]?.id ?? null);
  const [value, setValue] = useState('');
  const [choice, setChoice] = useState<ScopeChoice>(() => defaultScope(scope));
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const listId = useId();
  const { target, count } = scopeTarget(scope, choice);
  const chosen = columns.find((c) => c.id === column) ?? null;

  useEffect(() => {
    setSuggestions([]);
    if (column === null) return;
    let live = true;
    docApi.columnValues(column).then(
      (values) => live && setSuggestions(Array.isArray(values) ? values : []),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [column]);

  const apply = async (close: boolean) => {
    if (!chosen) return setError(tr('Choisissez le champ à modifier.'));
    setBusy(true);
    setError(null);
    try {
      const r = await docApi.setValue(target, chosen.id, value);
      onInfo(r.info);
      const values = { field: chosen.label, value };
      onToast(
        value === ''
          ? trCount(r.changed, '{n} ligne modifiée (« {field} » vidé). Ctrl+Z pour annuler.', '{n} lignes modifiées (« {field} » vidé). Ctrl+Z pour annuler.', values)
          : trCount(
              r.changed,
              '{n} ligne modifiée (« {field} » = « {value} »). Ctrl+Z pour annuler.',
              '{n} lignes modifiées (« {field} » = « {value} »). Ctrl+Z pour annuler.',
              values,
            ),
        true,
      );
      if (close) onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const off = busy || count === 0 || !chosen;
  return (
    <ToolDialog
      title={tr('Mise à jour groupée')}
      busy={busy}
      onClose={onClose}
      footer={
        <>
          <span className="tool-status">{error ? <span className="ko">{error}</span> : null}</span>
          {busy ? <Spinner /> : null}
          <button type="button" className="btn btn-primary" disabled={off} onClick={() => void apply(true)}>
            <ListChecks size={15} aria-hidden /> {tr('Appliquer et fermer')}
          </button>
          <button type="button" className="btn" disabled={off} onClick={() => void apply(false)}>
            {tr('Appliquer')}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {tr('Fermer')}
          </button>
        </>
      }
    >
      <p className="dialog-note">
        {tr('La valeur indiquée remplace celle du champ choisi, pour toutes les lignes visées. Laissez la valeur vide pour vider le champ.')}
      </p>
      {columns.length === 0 ? (
        <p className="ko">{tr('La liste n\'a aucune colonne à modifier (le numéro ne se modifie pas en groupe).')}</p>
      ) : (
        <>
          <label className="tool-field">
            {tr('Champ à modifier')}
            <select value={column ?? ''} onChange={(e) => setColumn(Number(e.target.value))}>
              {columns.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
          <label className="tool-field">
            {tr('Nouvelle valeur')}
            <input
              autoFocus
              spellCheck={false}
              list={listId}
              value={value}
              onChange={(e) => setValue(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !busy && count > 0) void apply(true);
              }}
            />
            <datalist id={listId}>
              {suggestions.map((s) => (
                <option key={s} value={s} />
              ))}
            </datalist>
          </label>
        </>
      )}
      <h3>{tr('Lignes à modifier')}</h3>
      <ScopeChooser name="batch-scope" scope={scope} value={choice} onChange={setChoice} disabled={busy} />
    </ToolDialog>
  );
}
