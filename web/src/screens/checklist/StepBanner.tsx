// The points of one step above its page: the first one folded, all of them unfolded, each with its actions.
import { CircleX, TriangleAlert, X } from 'lucide-react';
import { useState } from 'react';
import { tr, trCount } from '../../foundation/i18n';
import type { StepBannerProps } from '../../shell/registry';
import { bannerTone, fixButton, fixLabel } from './model';
import './checklist.css';

export function StepBanner({ points, ownFixes, onFix, onClose }: StepBannerProps) {
  const [unfolded, setUnfolded] = useState(false);
  if (points.length === 0) return null;
  const shown = unfolded ? points : points.slice(0, 1);
  return (
    <div className={`cl-banner tone-${bannerTone(points)}`} role="status">
      <ul>
        {shown.map((p) => {
          const fix = fixButton(p, ownFixes);
          return (
            <li key={p.id}>
              {p.status === 'error' ? (
                <CircleX size={15} className="ico-ko" aria-hidden />
              ) : (
                <TriangleAlert size={15} className="ico-warn" aria-hidden />
              )}
              <span className="cl-banner-text">{p.summary}</span>
              {p.show ? (
                <button type="button" className="btn-link" onClick={() => onFix(`show:${p.show}`)}>
                  {tr('Montre-moi')}
                </button>
              ) : null}
              {fix ? (
                <button type="button" className="btn-link" onClick={() => onFix(fix)}>
                  {fixLabel(fix)}
                </button>
              ) : null}
            </li>
          );
        })}
      </ul>
      {points.length > 1 ? (
        <button type="button" className="btn-link cl-fold" onClick={() => setUnfolded((u) => !u)}>
          {unfolded ? tr('Réduire') : trCount(points.length - 1, '+ {n} autre point', '+ {n} autres points')}
        </button>
      ) : null}
      <button type="button" className="icon-button cl-banner-close" title={tr("Masquer jusqu'au prochain point")} aria-label={tr("Masquer jusqu'au prochain point")} onClick={onClose}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
