// The search pane beside the grid: builds the view's finder and sends it 250 ms after the last change.
import { Search, SquareCheckBig, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import type { ColumnRec } from '../../foundation/bridge/records';
import { countryFlag, formatNumber } from '../../foundation/format/numbers';
import { markText, tr, trCount } from '../../foundation/i18n';
import {
  emptyFinder,
  finderActive,
  highlightCodes,
  highlightColor,
  resultFilterLabel,
  stateLabel,
  statusLabel,
  type DeliveryStatus,
  type Finder,
  type RecipientState,
  type ResultFilter,
} from '../../foundation/labels';
import { ConditionListEditor, type ConditionRule } from '../../widgets/ConditionListEditor';
import { FinderEcho, asFinder } from './finderSync';

export interface SearchPaneProps {
  columns: ColumnRec[];
  finder: Finder | null;
  results: number;
  total: number;
  highlightLabel: (code: number) => string;
  onChange: (finder: Finder) => void;
  onSelectAll: () => void;
  onClose: () => void;
  focusCounter: number;
  version: number;
}

export const sendDelay = 250;
const shownCountries = 12;
const paneStates: RecipientState[] = ['ok', 'invalid', 'duplicate', 'blacklist', 'bouncelist', 'filtered'];
const deliveryStates: DeliveryStatus[] = ['delivered', 'pending', 'failed', 'unknown'];
const searchModes: [string, string][] = [
  ['contains', markText("N'importe où dans le champ")],
  ['starts', markText('Au début du champ')],
  ['exact', markText('Champ entier (valeur exacte)')],
];

function toggle<T>(list: readonly T[], value: T): T[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

// A tri-state choice (null, true, false) as a select.
function TriChoice({ value, labels, onChange, name }: { value: boolean | null; labels: [string, string, string]; onChange: (v: boolean | null) => void; name: string }) {
  return (
    <select aria-label={name} value={value === null ? '' : String(value)} onChange={(e) => onChange(e.target.value === '' ? null : e.target.value === 'true')}>
      <option value="">{labels[0]}</option>
      <option value="true">{labels[1]}</option>
      <option value="false">{labels[2]}</option>
    </select>
  );
}

export function SearchPane(props: SearchPaneProps) {
  const { columns, finder, results, total, highlightLabel, onSelectAll, onClose, focusCounter, version } = props;
  const [local, setLocal] = useState<Finder>(() => asFinder(finder));
  const echo = useRef<FinderEcho | null>(null);
  if (echo.current === null) echo.current = new FinderEcho(finder);
  const userChange = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  const textRef = useRef<HTMLInputElement>(null);
  const [countries, setCountries] = useState<[string, number][]>([]);

  // The view's finder: an echo of ours keeps what is typed; anything else replaces it.
  const given = JSON.stringify(finder);
  useEffect(() => {
    if (!echo.current!.received(finder)) {
      userChange.current = false;
      clearTimeout(timer.current);
      setLocal(asFinder(finder));
    }
    // The JSON text stands for the finder.
  }, [given]);

  const change = (patch: Partial<Finder>) => {
    userChange.current = true;
    setLocal((f) => ({ ...f, ...patch }));
  };

  useEffect(() => {
    if (!userChange.current) return;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      userChange.current = false;
      echo.current!.sending(local);
      onChange.current(local);
    }, sendDelay);
  }, [local]);
  useEffect(() => () => clearTimeout(timer.current), []);

  useEffect(() => {
    let live = true;
    docApi.countries().then(
      (list) => live && setCountries(Array.isArray(list) ? list : []),
      () => live && setCountries([]),
    );
    return () => {
      live = false;
    };
  }, [version]);

  useEffect(() => {
    const input = textRef.current;
    if (!input) return;
    input.focus();
    input.select();
  }, [focusCounter]);

  const active = finderActive(local);
  const results_ = local.results as { segment?: ResultFilter; sending?: unknown } | null;
  const fieldValue = local.field ?? '';
  const rules: ConditionRule[] = local.rules;

  return (
    <aside className="search-pane" aria-label={tr('Rechercher')}>
      <div className="sp-head">
        <Search size={15} aria-hidden />
        <strong>{tr('Rechercher')}</strong>
        <span className="spacer" />
        <button type="button" className="icon-button" aria-label={tr('Fermer la recherche')} onClick={onClose}>
          <X size={15} aria-hidden />
        </button>
      </div>
      <div className="sp-body">
        <label className="sp-label">
          {tr('Rechercher :')}
          <input ref={textRef} value={local.text} placeholder={tr('texte, numéro, nom…')} spellCheck={false} onChange={(e) => change({ text: e.target.value })} />
        </label>
        <label className="sp-label">
          {tr('Dans le champ :')}
          <select value={fieldValue} onChange={(e) => change({ field: e.target.value || null })}>
            <option value="">{tr('Tous les champs')}</option>
            <option value="phone">{tr('Téléphone')}</option>
            <option value="country">{tr('Pays (code ISO)')}</option>
            {columns.map((c) => (
              <option key={c.id} value={`c${c.id}`}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <div className="sp-modes" role="radiogroup">
          {searchModes.map(([mode, label]) => (
            <label key={mode} className="radio-line">
              <input type="radio" name="search-mode" checked={local.mode === mode} onChange={() => change({ mode })} />
              {tr(label)}
            </label>
          ))}
        </div>
        <h3>{tr('Lignes surlignées')}</h3>
        <div className="sp-swatches">
          {highlightCodes.map((code) => (
            <button
              key={code}
              type="button"
              className={`swatch-toggle${local.highlights.includes(code) ? ' on' : ''}`}
              style={{ background: highlightColor(code) ?? undefined }}
              title={highlightLabel(code)}
              aria-label={highlightLabel(code)}
              aria-pressed={local.highlights.includes(code)}
              onClick={() => change({ highlights: toggle(local.highlights, code) })}
            />
          ))}
        </div>
        <label className="check-line">
          <input type="checkbox" checked={local.highlightNone} onChange={(e) => change({ highlightNone: e.target.checked })} />
          {tr('Non surlignées')}
        </label>
        <h3>{tr('État')}</h3>
        <div className="sp-chips">
          {paneStates.map((s) => (
            <button key={s} type="button" className={`chip${local.states.includes(s) ? ' on' : ''}`} aria-pressed={local.states.includes(s)} onClick={() => change({ states: toggle(local.states, s) })}>
              {tr(stateLabel[s])}
            </button>
          ))}
        </div>
        <TriChoice
          name={tr('Envoi')}
          value={local.sent}
          labels={[tr('Envoyés ou non'), tr('Déjà envoyés'), tr('Pas encore envoyés')]}
          onChange={(sent) => change({ sent })}
        />
        <h3>{tr('Pays et type de ligne')}</h3>
        <div className="sp-chips">
          {countries.slice(0, shownCountries).map(([code, n]) => (
            <button
              key={code}
              type="button"
              className={`chip${local.countries.includes(code) ? ' on' : ''}`}
              aria-pressed={local.countries.includes(code)}
              title={trCount(n, '{n} numéro', '{n} numéros')}
              onClick={() => change({ countries: toggle(local.countries, code) })}
            >
              {code ? `${countryFlag(code)} ${code}` : tr('Inconnu')}
            </button>
          ))}
        </div>
        <TriChoice
          name={tr('Type de ligne')}
          value={local.mobile}
          labels={[tr('Mobiles et fixes'), tr('Mobiles seulement'), tr('Fixes seulement')]}
          onChange={(mobile) => change({ mobile })}
        />
        <h3>{tr('Résultats de la campagne')}</h3>
        <div className="sp-chips">
          {results_ ? (
            <span className="chip on" title={tr('Groupe choisi dans « Résultats »')}>
              {tr(resultFilterLabel[results_.segment as ResultFilter] ?? String(results_.segment ?? ''))}
              {results_.sending !== null && results_.sending !== undefined ? ` ${tr('(un envoi)')}` : ''}
              <button type="button" className="icon-button" aria-label={tr('Retirer ce groupe')} onClick={() => change({ results: null })}>
                <X size={11} aria-hidden />
              </button>
            </span>
          ) : null}
          {deliveryStates.map((s) => (
            <button
              key={s}
              type="button"
              className={`chip${local.statuses.includes(s) ? ' on' : ''}`}
              aria-pressed={local.statuses.includes(s)}
              title={tr('Statut de remise au dernier envoi')}
              onClick={() => change({ statuses: toggle(local.statuses, s) })}
            >
              {tr(statusLabel[s])}
            </button>
          ))}
        </div>
        <TriChoice
          name={tr('Réponses')}
          value={local.replied}
          labels={[tr('A répondu ou non'), tr('A répondu'), tr("N'a pas répondu (parmi les envoyés)")]}
          onChange={(replied) => change({ replied })}
        />
        <h3>{tr('Contraintes')}</h3>
        <ConditionListEditor columns={columns} rules={rules} any={local.any} onChange={(r, any) => change({ rules: r, any })} />
      </div>
      <div className="sp-foot">
        <span className="sp-count">{active ? trCount(results, '{n} ligne sur {total}', '{n} lignes sur {total}', { total: formatNumber(total) }) : tr('Aucun critère')}</span>
        <button type="button" className="btn btn-small" title={tr('Sélectionner les lignes trouvées')} disabled={!active || results === 0} onClick={onSelectAll}>
          <SquareCheckBig size={14} aria-hidden /> {tr('Sélectionner')}
        </button>
        <button type="button" className="btn btn-small" disabled={!active} onClick={() => change({ ...emptyFinder })}>
          {tr('Effacer')}
        </button>
      </div>
    </aside>
  );
}
