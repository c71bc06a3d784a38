// "Rechercher / remplacer": a live count of the cells the replacement would change, then one undo step.
import { Replace } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import { tr, trCount } from '../../foundation/i18n';
import { Spinner } from '../../widgets/Spinner';
import { ScopeChooser } from '../../widgets/ScopeChooser';
import { ToolDialog } from '../../widgets/ToolDialog';
import { defaultScope, scopeTarget, type ScopeChoice } from '../../widgets/rowScope';
import type { RecipientsDialogProps } from './parts';
import { ReplaceCounter, type CountState } from './replaceCount';

const rowsText = (n: number) => trCount(n, '{n} ligne', '{n} lignes');

export function ReplaceDialog({ info, scope, onInfo, onToast, onClose }: RecipientsDialogProps) {
  const [find, setFind] = useState('');
  const [replace, setReplace] = useState('');
  const [field, setField] = useState('');
  const [matchCase, setMatchCase] = useState(false);
  const [wholeCell, setWholeCell] = useState(false);
  const [choice, setChoice] = useState<ScopeChoice>(() => defaultScope(scope, false));
  const [count, setCount] = useState<CountState>({ status: 'inactive', seq: 0 });
  const [busy, setBusy] = useState(false);
  const [applyError, setApplyError] = useState<string | null>(null);
  const counter = useMemo(() => new ReplaceCounter(setCount), []);
  useEffect(() => () => counter.dispose(), [counter]);

  const { target } = scopeTarget(scope, choice);
  const spec = {
    field: field === '' ? null : field === 'phone' ? { kind: 'phone' } : { kind: 'column', id: Number(field) },
    find,
    replace,
    matchCase,
    wholeCell,
  };
  const active = find !== '' || wholeCell;
  const criteria = JSON.stringify({ spec, target });
  const latest = useRef({ spec, target });
  latest.current = { spec, target };

  // Every change of the criteria or of the campaign starts a new numbered count.
  useEffect(() => {
    setApplyError(null);
    const { spec: s, target: t } = latest.current;
    counter.change(active, async () => (await docApi.replace(t, s, false)).report);
  }, [criteria, info, active, counter]);

  const apply = async () => {
    if (busy || !active || !counter.canApply()) return;
    setBusy(true);
    setApplyError(null);
    try {
      const r = await docApi.replace(target, spec, true);
      if (r.info) onInfo(r.info);
      onToast(trCount(r.report.cells, '{n} remplacement dans {rows}. Ctrl+Z pour annuler.', '{n} remplacements dans {rows}. Ctrl+Z pour annuler.', { rows: rowsText(r.report.rows) }), true);
    } catch (e) {
      setApplyError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const error = applyError ?? (count.status === 'failed' ? count.error : null);
  let status = null;
  if (error) status = <span className="ko">{error}</span>;
  else if (active && count.status === 'waiting') status = <span className="muted">…</span>;
  else if (active && count.status === 'counted')
    status =
      count.report.cells > 0 ? (
        <span>{trCount(count.report.cells, '{n} cellule trouvée dans {rows}', '{n} cellules trouvées dans {rows}', { rows: rowsText(count.report.rows) })}</span>
      ) : (
        <span className="muted">{tr('Aucune cellule trouvée')}</span>
      );

  return (
    <ToolDialog
      title={tr('Rechercher / remplacer')}
      busy={busy}
      onClose={onClose}
      footer={
        <>
          <span className="tool-status" role="status">
            {status}
          </span>
          {busy ? <Spinner /> : null}
          <button type="button" className="btn btn-primary" disabled={busy || !counter.canApply()} onClick={() => void apply()}>
            <Replace size={15} aria-hidden /> {tr('Remplacer tout')}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {tr('Fermer')}
          </button>
        </>
      }
    >
      <label className="tool-field">
        {tr('Rechercher')}
        <input autoFocus value={find} spellCheck={false} placeholder={wholeCell ? tr('(vide : cellules vides)') : undefined} onChange={(e) => setFind(e.target.value)} />
      </label>
      <label className="tool-field">
        {tr('Remplacer par')}
        <input
          value={replace}
          spellCheck={false}
          onChange={(e) => setReplace(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void apply();
          }}
        />
      </label>
      <label className="tool-field">
        {tr('Dans le champ')}
        <select value={field} onChange={(e) => setField(e.target.value)}>
          <option value="">{tr('Tous les champs (numéro compris)')}</option>
          <option value="phone">{tr('Téléphone')}</option>
          {info.columns.map((c) => (
            <option key={c.id} value={String(c.id)}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      <label className="check-line">
        <input type="checkbox" checked={matchCase} onChange={(e) => setMatchCase(e.target.checked)} />
        {tr('Respecter les majuscules')}
      </label>
      <label className="check-line">
        <input type="checkbox" checked={wholeCell} onChange={(e) => setWholeCell(e.target.checked)} />
        {tr('Champ entier (la cellule doit valoir exactement ce texte)')}
      </label>
      <h3>{tr('Lignes concernées')}</h3>
      <ScopeChooser name="replace-scope" scope={scope} value={choice} onChange={setChoice} disabled={busy} />
    </ToolDialog>
  );
}
