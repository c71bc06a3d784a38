// The five steps of a campaign, each a foldable section with its one item and badge.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { useFocusTarget } from '../foundation/dialogs';
import { tr } from '../foundation/i18n';
import { focusKeys, notBuiltTitle, pages, type PageId } from './registry';
import type { Badge } from './steps';

const sections: PageId[] = ['recipients', 'message', 'checklist', 'send', 'results'];

function sectionTitle(id: PageId): string {
  switch (id) {
    case 'recipients':
      return tr('Destinataires');
    case 'message':
      return tr('Message');
    case 'checklist':
      return tr('Vérifications');
    case 'send':
      return tr('Filtres & envoi');
    case 'results':
      return tr('Résultats');
  }
}

function itemLabel(id: PageId): string {
  switch (id) {
    case 'recipients':
      return tr('Destinataires du message');
    case 'message':
      return tr('Message');
    case 'checklist':
      return tr('Checklist');
    case 'send':
      return tr('Filtres & envoi');
    case 'results':
      return tr('Résultats et réponses');
  }
}

export interface StepNavigationProps {
  page: PageId;
  badges: Partial<Record<PageId, Badge>>;
  onShow: (page: PageId) => void;
}

export function StepNavigation({ page, badges, onShow }: StepNavigationProps) {
  const [folded, setFolded] = useState<Set<PageId>>(new Set());
  const toggle = (id: PageId) =>
    setFolded((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  return (
    <nav className="steps" aria-label={tr('Étapes')}>
      {sections.map((id, index) => {
        const open = !folded.has(id);
        const badge = badges[id];
        const built = Boolean(pages[id]);
        return (
          <section key={id} className="step">
            <button type="button" className="step-title" aria-expanded={open} onClick={() => toggle(id)}>
              {open ? <ChevronDown size={15} aria-hidden /> : <ChevronRight size={15} aria-hidden />}
              <span className="step-number">{index + 1}</span>
              <span>{sectionTitle(id)}</span>
            </button>
            {open ? <StepItem id={id} current={id === page} built={built} badge={badge} onShow={onShow} /> : null}
          </section>
        );
      })}
    </nav>
  );
}

function StepItem({ id, current, built, badge, onShow }: { id: PageId; current: boolean; built: boolean; badge?: Badge; onShow: (page: PageId) => void }) {
  const target = useFocusTarget<HTMLButtonElement>(focusKeys.step(id), built);
  return (
    <button
      ref={target}
      type="button"
      className={current ? 'line-button step-item current' : 'line-button step-item'}
      aria-current={current ? 'page' : undefined}
      disabled={!built}
      title={built ? undefined : notBuiltTitle()}
      onClick={() => onShow(id)}
    >
      <span>{itemLabel(id)}</span>
      {badge && built ? (
        <span className={badge.tone ? `badge tone-${badge.tone}` : 'badge'} title={badge.title}>
          {badge.text}
        </span>
      ) : null}
    </button>
  );
}
