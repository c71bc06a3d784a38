// A list of conditions on the recipients' fields, combined with "and" or "or"; shared by the search pane,
// the personalisation functions and the sending filters.
import { Plus, X } from 'lucide-react';
import type { ColumnRec } from '../foundation/bridge/records';
import { markText, tr } from '../foundation/i18n';
import './widgets.css';

export interface ConditionRule {
  field: string;
  op: string;
  value: string;
}

export interface ConditionListEditorProps {
  columns: ColumnRec[];
  rules: ConditionRule[];
  any: boolean;
  onChange: (rules: ConditionRule[], any: boolean) => void;
}

export const conditionOps: readonly [string, string][] = [
  ['contains', markText('contient')],
  ['not_contains', markText('ne contient pas')],
  ['starts', markText('commence par')],
  ['not_starts', markText('ne commence pas par')],
  ['ends', markText('finit par')],
  ['not_ends', markText('ne finit pas par')],
  ['equals', markText('est égal à')],
  ['not_equals', markText('est différent de')],
  ['empty', markText('est vide')],
  ['not_empty', markText("n'est pas vide")],
];

const valueless = new Set(['empty', 'not_empty']);

// "Téléphone", "Pays (code ISO)", then the user columns by label.
export function fieldChoices(columns: ColumnRec[]): [string, string][] {
  return [
    ['phone', tr('Téléphone')],
    ['country', tr('Pays (code ISO)')],
    ...columns.map((c): [string, string] => [`c${c.id}`, c.label]),
  ];
}

export function ConditionListEditor({ columns, rules, any, onChange }: ConditionListEditorProps) {
  const choices = fieldChoices(columns);
  const update = (i: number, patch: Partial<ConditionRule>) =>
    onChange(
      rules.map((r, k) => (k === i ? { ...r, ...patch } : r)),
      any,
    );
  return (
    <div className="condition-list">
      {rules.map((rule, i) => {
        const known = choices.some(([key]) => key === rule.field);
        return (
          <div className="condition" key={i}>
            <button
              type="button"
              className="icon-button condition-remove"
              aria-label={tr('Retirer la contrainte')}
              onClick={() => onChange(rules.filter((_, k) => k !== i), any)}
            >
              <X size={13} aria-hidden />
            </button>
            <div className="condition-line">
              <select value={rule.field} onChange={(e) => update(i, { field: e.target.value })} aria-label={tr('Champ')}>
                {known ? null : <option value={rule.field}>{tr('(colonne supprimée)')}</option>}
                {choices.map(([key, label]) => (
                  <option key={key} value={key}>
                    {label}
                  </option>
                ))}
              </select>
              <select value={rule.op} onChange={(e) => update(i, { op: e.target.value })} aria-label={tr('Opérateur')}>
                {conditionOps.map(([op, label]) => (
                  <option key={op} value={op}>
                    {tr(label)}
                  </option>
                ))}
              </select>
            </div>
            {valueless.has(rule.op) ? null : (
              <input
                className="condition-value"
                value={rule.value}
                placeholder={tr('valeur')}
                spellCheck={false}
                onChange={(e) => update(i, { value: e.target.value })}
              />
            )}
          </div>
        );
      })}
      {rules.length > 1 ? (
        <select value={any ? 'any' : 'all'} onChange={(e) => onChange(rules, e.target.value === 'any')} aria-label={tr('Combinaison')}>
          <option value="all">{tr('Toutes les contraintes (Et)')}</option>
          <option value="any">{tr('Au moins une contrainte (Ou)')}</option>
        </select>
      ) : null}
      <button type="button" className="btn btn-small" onClick={() => onChange([...rules, { field: 'phone', op: 'contains', value: '' }], any)}>
        <Plus size={14} aria-hidden /> {tr('Ajouter une contrainte')}
      </button>
    </div>
  );
}
