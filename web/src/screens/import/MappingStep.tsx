// The mapping step: the reading options of the source, the hint, and the table where each source column
// is given its place in the campaign.
import { useId } from 'react';
import type { ColumnRec } from '../../foundation/bridge/records';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trCount } from '../../foundation/i18n';
import {
  delimiterChoices,
  encodingChoices,
  ignoreKey,
  newColumnKey,
  phoneKey,
  targetKey,
  type ImportPreview,
  type MappingTarget,
  type OptionChange,
  type SourceRecord,
} from './model';

export interface MappingStepProps {
  source: SourceRecord;
  preview: ImportPreview;
  mapping: MappingTarget[];
  columns: ColumnRec[];
  busy: boolean;
  onOption: (change: OptionChange) => void;
  onTarget: (index: number, key: string) => void;
}

export function MappingStep({ source, preview, mapping, columns, busy, onOption, onTarget }: MappingStepProps) {
  const csv = source.kind === 'csv';
  const sheetSource = source.kind === 'excel';
  const encoding = preview.encoding || 'UTF-8';
  const ids = { delimiter: useId(), encoding: useId(), sheet: useId() };
  return (
    <div className="import-mapping">
      <div className="import-options">
        {csv ? (
          <>
            <span className="import-option">
              <label htmlFor={ids.delimiter}>{tr('Séparateur')}</label>
              <select
                id={ids.delimiter}
                value={preview.delimiter || ';'}
                disabled={busy}
                onChange={(e) => onOption({ delimiter: e.target.value })}
              >
                {delimiterChoices.map((d) => (
                  <option key={d.value} value={d.value}>
                    {tr(d.label)}
                  </option>
                ))}
              </select>
            </span>
            <span className="import-option">
              <label htmlFor={ids.encoding}>{tr('Encodage')}</label>
              <select
                id={ids.encoding}
                value={encoding}
                disabled={busy}
                onChange={(e) => onOption({ encoding: e.target.value })}
              >
                {encodingChoices(preview.encoding).map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </span>
          </>
        ) : null}
        {sheetSource && preview.sheets.length > 1 ? (
          <span className="import-option">
            <label htmlFor={ids.sheet}>{tr('Feuille')}</label>
            <select
              id={ids.sheet}
              value={preview.sheet ?? preview.sheets[0]}
              disabled={busy}
              onChange={(e) => onOption({ sheet: e.target.value })}
            >
              {preview.sheets.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </span>
        ) : null}
        {csv || sheetSource ? (
          <label className="import-option">
            <input
              type="checkbox"
              checked={preview.header}
              disabled={busy}
              onChange={(e) => onOption({ header: e.target.checked })}
            />
            {tr('La première ligne contient les titres')}
          </label>
        ) : null}
        <span className="spacer" />
        <strong className="import-count">{trCount(preview.totalRows, '{n} ligne à importer', '{n} lignes à importer')}</strong>
      </div>
      <p className="import-hint">{hint(preview)}</p>
      <div className="import-table-wrap">
        <table className="import-table">
          <thead>
            <tr>
              {preview.headers.map((heading, i) => {
                const key = mapping[i] ? targetKey(mapping[i]) : ignoreKey;
                return (
                  <th key={i} className={key === ignoreKey ? 'ignored' : undefined}>
                    <div className="import-heading" title={heading}>
                      {heading}
                    </div>
                    <select
                      aria-label={heading}
                      value={key}
                      disabled={preview.phonesOnly || busy}
                      onChange={(e) => onTarget(i, e.target.value)}
                    >
                      <option value={ignoreKey}>{tr('Ignorer')}</option>
                      <option value={phoneKey}>{tr('Numéro de téléphone')}</option>
                      {columns.map((c) => (
                        <option key={c.id} value={`col:${c.id}`}>
                          {tr('Colonne « {label} »', { label: c.label })}
                        </option>
                      ))}
                      <option value={newColumnKey}>{tr('Nouvelle colonne « {label} »', { label: heading })}</option>
                    </select>
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {preview.sample.map((row, r) => (
              <tr key={r}>
                {preview.headers.map((_, c) => (
                  <td key={c} className={mapping[c]?.kind === 'ignore' ? 'ignored' : undefined}>
                    {row[c] ?? ''}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {preview.totalRows > preview.sample.length ? (
        <p className="import-more">
          {tr('Aperçu des {n} premières lignes sur {total}.', {
            n: formatNumber(preview.sample.length),
            total: formatNumber(preview.totalRows),
          })}
        </p>
      ) : null}
    </div>
  );
}

function hint(preview: ImportPreview): string {
  if (!preview.phonesOnly) {
    return tr(
      'Pour chaque colonne de la source, choisissez où la ranger. Les colonnes « Nouvelle colonne » seront ajoutées à la liste. Un numéro à 9 chiffres (0 initial retiré par le tableur) retrouve son 0.',
    );
  }
  if (preview.totalRows === 0) return tr('Aucun numéro de téléphone trouvé dans le texte collé.');
  return trCount(
    preview.totalRows,
    '{n} numéro de téléphone trouvé dans le texte collé.',
    '{n} numéros de téléphone trouvés dans le texte collé.',
  );
}
