// The sending filters: who among the campaign's recipients receives the SMS. Every control sends the whole
// filter set merged with its change; the conditions wait 400 ms after the last edit.
import { useEffect, useRef, useState } from 'react';
import type { DocInfo, Filters } from '../../foundation/bridge/records';
import { highlightCodes, highlightColor, highlightName } from '../../foundation/labels';
import { tr } from '../../foundation/i18n';
import { ConditionListEditor, type ConditionRule } from '../../widgets/ConditionListEditor';
import { NumberField } from '../../widgets/NumberField';
import { defaultLimit, rulesDelay, toggleColor } from './send';

export interface FiltersCardProps {
  info: DocInfo;
  filters: Filters;
  colorsOverride: boolean | null;
  onColorsOverride: (on: boolean) => void;
  onChange: (patch: Partial<Filters>) => void;
  onDuplicates: (on: boolean) => void;
}

export function FiltersCard({ info, filters, colorsOverride, onColorsOverride, onChange, onDuplicates }: FiltersCardProps) {
  // The editor's rules while a change waits to be sent; null follows the send state.
  const [pending, setPending] = useState<{ rules: ConditionRule[]; any: boolean } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef(onChange);
  latest.current = onChange;
  useEffect(() => () => clearTimeout(timer.current), []);

  const editRules = (rules: ConditionRule[], any: boolean) => {
    setPending({ rules, any });
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      setPending(null);
      latest.current({ rules, any });
    }, rulesDelay);
  };

  const colorsOn = colorsOverride ?? filters.colors.length > 0;
  const toggleColors = (on: boolean) => {
    onColorsOverride(on);
    if (!on && (filters.colors.length > 0 || filters.colorNone)) onChange({ colors: [], colorNone: false });
  };
  const [limitBefore, limitAfter] = tr('Limiter l\'envoi aux {field} premiers destinataires').split('{field}');
  const shown = pending ?? { rules: filters.rules, any: filters.any };

  return (
    <section className="card send-card" data-show="filters">
      <div className="card-head">
        <h2>{tr('Filtres')}</h2>
      </div>
      <div className="send-card-body send-filters">
        <label className="check">
          <input type="checkbox" checked disabled />
          {tr('Écarter les numéros invalides (toujours)')}
        </label>
        <label className="check" title={tr('Obligatoire : un SMS à un numéro qui a répondu STOP est illégal ; un numéro en NPAI n\'existe plus.')}>
          <input type="checkbox" checked disabled />
          {tr('Écarter les désabonnés (STOP) et les NPAI (toujours)')}
        </label>
        <label className="check">
          <input type="checkbox" checked={filters.allowDuplicates} onChange={(e) => onDuplicates(e.target.checked)} />
          {tr('Envoyer aussi aux doublons (un même numéro sur plusieurs lignes)')}
        </label>
        <label className="check">
          <input type="checkbox" checked={colorsOn} onChange={(e) => toggleColors(e.target.checked)} />
          {tr("N'envoyer qu'aux lignes surlignées")}
        </label>
        {colorsOn ? (
          <div className="send-colors">
            <div className="swatches" role="group" aria-label={tr("N'envoyer qu'aux lignes surlignées")}>
              {highlightCodes.map((code) => {
                const label = info.highlightLabels[String(code)] || tr(highlightName(code) ?? '');
                return (
                  <button
                    key={code}
                    type="button"
                    className="filter-swatch"
                    style={{ background: highlightColor(code) ?? undefined }}
                    aria-label={label}
                    title={label}
                    aria-pressed={filters.colors.includes(code)}
                    onClick={() => onChange({ colors: toggleColor(filters.colors, code) })}
                  />
                );
              })}
            </div>
            {filters.colors.length > 0 ? (
              <label className="check">
                <input type="checkbox" checked={filters.colorNone} onChange={(e) => onChange({ colorNone: e.target.checked })} />
                {tr('et aux lignes sans surlignage')}
              </label>
            ) : (
              <p className="muted">{tr('Choisissez une ou plusieurs couleurs : sans couleur choisie, toute la liste est envoyée.')}</p>
            )}
          </div>
        ) : null}
        <label className="check">
          <input type="checkbox" checked={filters.limit !== null} onChange={(e) => onChange({ limit: e.target.checked ? defaultLimit : null })} />
          <span>{limitBefore}</span>
          <NumberField
            label={tr('Nombre de destinataires')}
            value={filters.limit ?? defaultLimit}
            disabled={filters.limit === null}
            onCommit={(limit) => onChange({ limit })}
          />
          <span>{limitAfter}</span>
        </label>
        <div className="send-rules">
          <p>{tr("N'envoyer qu'aux lignes qui remplissent ces conditions :")}</p>
          <ConditionListEditor columns={info.columns} rules={shown.rules} any={shown.any} onChange={editRules} />
        </div>
      </div>
    </section>
  );
}
