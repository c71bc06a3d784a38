// The check list's points by group, each with its status, its summary, its details on demand and its actions.
import { ChevronDown, ChevronRight, CircleCheck, CircleDashed, CircleX, Info, TriangleAlert } from 'lucide-react';
import { useState } from 'react';
import { formatTime } from '../../foundation/format/dates';
import { tr } from '../../foundation/i18n';
import { fixButton, fixLabel, hasActions, hasDetails, sections, summaryChips, type CheckItem, type ChecklistResult } from './model';

export function StatusIcon({ status }: { status: string }) {
  switch (status) {
    case 'ok':
      return <CircleCheck size={16} className="ico-ok" aria-label={tr('En ordre')} />;
    case 'warn':
      return <TriangleAlert size={16} className="ico-warn" aria-label={tr('Avertissement')} />;
    case 'error':
      return <CircleX size={16} className="ico-ko" aria-label={tr('Problème bloquant')} />;
    case 'info':
      return <Info size={16} className="ico-accent" aria-label={tr('Information')} />;
    default:
      return <CircleDashed size={16} className="ico-dim" aria-label={tr('Non vérifié')} />;
  }
}

export function ChecklistSummary({ result }: { result: ChecklistResult }) {
  return (
    <div className="cl-summary">
      {summaryChips(result).map((chip) => (
        <span key={chip.tone} className={`cl-chip tone-${chip.tone}`}>
          {chip.text}
        </span>
      ))}
      <span className="muted small">{tr('Vérifiée à {time}', { time: formatTime(result.at) })}</span>
    </div>
  );
}

function Point({ item, open, onToggle, onFix }: { item: CheckItem; open: boolean; onToggle: () => void; onFix?: (action: string) => void }) {
  const fix = fixButton(item);
  const details = hasDetails(item);
  return (
    <li className={`cl-item cl-${item.status}`} data-testid={`check-${item.id}`}>
      <StatusIcon status={item.status} />
      <div className="cl-text">
        <div>
          <span className="cl-label">{item.label}</span> <span className="cl-line">{item.summary}</span>
        </div>
        {details ? (
          <button type="button" className="btn-link cl-toggle" aria-expanded={open} onClick={onToggle}>
            {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
            {tr('Détail')}
          </button>
        ) : null}
        {details && open ? (
          <ul className="cl-details">
            {item.details.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        ) : null}
      </div>
      {onFix && hasActions(item) && (item.show || fix) ? (
        <div className="cl-actions">
          {item.show ? (
            <button type="button" className="btn btn-small" onClick={() => onFix(`show:${item.show}`)}>
              {tr('Montre-moi')}
            </button>
          ) : null}
          {fix ? (
            <button type="button" className="btn btn-small" onClick={() => onFix(fix)}>
              {fixLabel(fix)}
            </button>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

export function ChecklistView({ result, onFix, only }: { result: ChecklistResult; onFix?: (action: string) => void; only?: readonly string[] }) {
  const [open, setOpen] = useState<Record<string, boolean>>({});
  return (
    <div className="cl-view">
      {sections(result.items, only).map((section) => (
        <section key={section.group} className="cl-section">
          <h2>{section.group}</h2>
          <ul>
            {section.items.map((item, i) => (
              <Point
                key={`${item.id}-${i}`}
                item={item}
                open={Boolean(open[item.id])}
                onToggle={() => setOpen((o) => ({ ...o, [item.id]: !o[item.id] }))}
                onFix={onFix}
              />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
