// A highlight colour's name as the campaign shows it: the user's own, else the colour's, else its number.
import type { DocInfo } from '../../foundation/bridge/records';
import { tr } from '../../foundation/i18n';
import { highlightName } from '../../foundation/labels';

export function highlightLabelOf(info: DocInfo, code: number): string {
  const own = info.highlightLabels?.[String(code)];
  if (own) return own;
  const name = highlightName(code);
  return name ? tr(name) : tr('Couleur {code}', { code });
}
