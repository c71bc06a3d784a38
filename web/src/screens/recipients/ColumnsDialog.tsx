// "Colonnes de la liste": add, rename, delete and reorder the user columns; the phone stays first.
import { ArrowDown, ArrowUp, CirclePlus, Pencil, Trash } from 'lucide-react';
import { useId, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import type { ColumnRec, DocInfo } from '../../foundation/bridge/records';
import { confirmDanger } from '../../foundation/dialogs';
import { tr } from '../../foundation/i18n';
import { DialogFrame, DialogHead } from '../../widgets/DialogFrame';

export interface ColumnsDialogProps {
  info: DocInfo;
  onInfo: (info: DocInfo) => void;
  onClose: () => void;
}

type NameMode = { mode: 'add' } | { mode: 'rename'; column: ColumnRec };

// The one-line name prompt, submitting through the dialog's own function so a refusal shows under its field.
function NameDialog({ mode, onSubmit, onClose }: { mode: NameMode; onSubmit: (label: string) => Promise<string | null>; onClose: () => void }) {
  const [value, setValue] = useState(mode.mode === 'rename' ? mode.column.label : '');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const titleId = useId();
  const inputId = useId();
  const blank = value.trim() === '';
  const submit = async () => {
    if (blank || busy) return;
    setBusy(true);
    const failure = await onSubmit(value);
    setBusy(false);
    if (failure !== null) setError(failure);
  };
  return (
    <DialogFrame className="dialog text-prompt" labelledBy={titleId} top onEscape={onClose}>
      <div className="dialog-content">
        <h2 id={titleId}>{mode.mode === 'add' ? tr('Ajouter une colonne') : tr('Renommer la colonne')}</h2>
        <label htmlFor={inputId}>{tr('Nom de la colonne :')}</label>
        <input
          id={inputId}
          autoFocus
          value={value}
          spellCheck={false}
          onChange={(e) => {
            setValue(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void submit();
          }}
        />
        {error ? (
          <p className="ko field-error" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      <div className="dialog-footer">
        <button type="button" className="btn btn-primary" disabled={blank || busy} onClick={() => void submit()}>
          {mode.mode === 'add' ? tr('Ajouter') : tr('Renommer')}
        </button>
        <button type="button" className="btn" onClick={onClose}>
          {tr('Annuler')}
        </button>
      </div>
    </DialogFrame>
  );
}

export function ColumnsDialog({ info, onInfo, onClose }: ColumnsDialogProps) {
  const columns = info.columns;
  const [selected, setSelected] = useState<number | null>(columns[0]?.id ?? null);
  const [naming, setNaming] = useState<NameMode | null>(null);
  const [error, setError] = useState<string | null>(null);
  const titleId = useId();
  const index = columns.findIndex((c) => c.id === selected);
  const current = index >= 0 ? columns[index] : null;

  const submitName = async (label: string): Promise<string | null> => {
    if (!naming) return null;
    try {
      const next = naming.mode === 'add' ? await docApi.addColumn(label) : await docApi.renameColumn(naming.column.id, label);
      onInfo(next);
      setError(null);
      if (naming.mode === 'add') setSelected(next.columns[next.columns.length - 1]?.id ?? null);
      setNaming(null);
      return null;
    } catch (e) {
      return errorText(e);
    }
  };

  const remove = async () => {
    if (!current) return;
    const ok = await confirmDanger(
      tr('Supprimer la colonne'),
      tr(
        'Supprimer la colonne « {label} » et toutes ses valeurs ? Le champ {field} ne sera plus remplacé dans le message. Cette opération ne peut pas être annulée.',
        { label: current.label, field: `{{${current.label}}}` },
      ),
      tr('Supprimer'),
    );
    if (!ok) return;
    try {
      onInfo(await docApi.deleteColumn(current.id));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
    setSelected(null);
  };

  const move = async (by: -1 | 1) => {
    const order = columns.map((c) => c.id);
    const to = index + by;
    if (index < 0 || to < 0 || to >= order.length) return;
    [order[index], order[to]] = [order[to], order[index]];
    try {
      onInfo(await docApi.reorderColumns(order));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <DialogFrame
      className="dialog columns-dialog"
      labelledBy={titleId}
      onEscape={onClose}
      above={
        naming ? (
          <NameDialog key={naming.mode === 'rename' ? naming.column.id : 'add'} mode={naming} onSubmit={submitName} onClose={() => setNaming(null)} />
        ) : null
      }
    >
      <DialogHead className="tool-head" titleId={titleId} title={tr('Colonnes de la liste')} onClose={onClose} />
      <div className="tool-body columns-body">
        <div className="columns-main">
          <ul className="columns-list" role="listbox" aria-label={tr('Colonnes de la liste')}>
            <li
              className="column-item fixed"
              role="option"
              aria-disabled="true"
              aria-selected={false}
              title={tr('Le numéro de téléphone ne peut être ni renommé ni supprimé ; champ de fusion {{phone}}')}
            >
              {tr('Téléphone')} <small className="muted">{tr('(fixe)')}</small>
            </li>
            {columns.map((c) => (
              <li
                key={c.id}
                className={`column-item${c.id === selected ? ' selected' : ''}`}
                role="option"
                aria-selected={c.id === selected}
                onClick={() => setSelected(c.id)}
                onDoubleClick={() => {
                  setSelected(c.id);
                  setNaming({ mode: 'rename', column: c });
                }}
              >
                <span>{c.label}</span> <code>{`{{${c.label}}}`}</code>
              </li>
            ))}
          </ul>
          <div className="columns-actions">
            <button type="button" className="btn" onClick={() => setNaming({ mode: 'add' })}>
              <CirclePlus size={15} aria-hidden /> {tr('Ajouter…')}
            </button>
            <button type="button" className="btn" disabled={!current} onClick={() => current && setNaming({ mode: 'rename', column: current })}>
              <Pencil size={15} aria-hidden /> {tr('Renommer…')}
            </button>
            <button type="button" className="btn" disabled={!current} onClick={() => void remove()}>
              <Trash size={15} aria-hidden /> {tr('Supprimer')}
            </button>
            <hr />
            <button type="button" className="btn" disabled={!current || index === 0} onClick={() => void move(-1)}>
              <ArrowUp size={15} aria-hidden /> {tr('Monter')}
            </button>
            <button type="button" className="btn" disabled={!current || index === columns.length - 1} onClick={() => void move(1)}>
              <ArrowDown size={15} aria-hidden /> {tr('Descendre')}
            </button>
          </div>
        </div>
        <p className="dialog-note">
          {tr(
            'Vous pouvez choisir à votre convenance les noms des colonnes. Deux noms qui ne diffèrent que par la casse, les accents ou la ponctuation désignent le même champ de fusion : ils ne peuvent pas coexister.',
          )}
        </p>
        {error ? (
          <p className="ko" role="alert">
            {error}
          </p>
        ) : null}
      </div>
      <div className="dialog-footer">
        <button type="button" className="btn btn-primary" onClick={onClose}>
          {tr('Fermer')}
        </button>
      </div>
    </DialogFrame>
  );
}
