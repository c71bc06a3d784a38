// The banner above the grid of a list linked to its source: what it is linked to, since when, and the update.
import { Link2, RefreshCw } from 'lucide-react';
import { tr } from '../../foundation/i18n';
import type { LinkedListBannerProps } from './parts';
import { bannerParts, linkedSource } from './sourcePlan';

export function LinkedListBanner({ info, onRefresh }: LinkedListBannerProps) {
  const source = linkedSource(info.listSource);
  if (!source) return null;
  const [before, after] = bannerParts(source);
  return (
    <div className="linked-banner" role="status">
      <Link2 size={15} aria-hidden />
      <span className="linked-banner-text">
        {before}
        <strong>{source.label}</strong>
        {after}
      </span>
      <button type="button" className="btn btn-small" onClick={onRefresh}>
        <RefreshCw size={14} aria-hidden /> {tr('Mettre à jour')}
      </button>
    </div>
  );
}
