// The long toast after an import: what came in, what was refused, and a way to the invalid numbers.
import { trCount } from '../foundation/i18n';
import type { ImportReport } from './registry';

export function importToast(report: ImportReport): { text: string; action: { label: string; fix: string } | null } {
  const parts = [trCount(report.added, '{n} destinataire importé', '{n} destinataires importés')];
  if (report.invalid) parts.push(trCount(report.invalid, '{n} numéro invalide', '{n} numéros invalides'));
  if (report.duplicate) parts.push(trCount(report.duplicate, '{n} doublon', '{n} doublons'));
  if (report.zeroAdded)
    parts.push(trCount(report.zeroAdded, '{n} numéro complété de son 0 initial', '{n} numéros complétés de leur 0 initial'));
  if (report.newColumns.length > 0)
    parts.push(
      trCount(report.newColumns.length, 'nouvelle colonne : {columns}', 'nouvelles colonnes : {columns}', {
        columns: report.newColumns.join(', '),
      }),
    );
  const action = report.invalid
    ? { label: trCount(report.invalid, 'Voir le numéro invalide', 'Voir les {n} numéros invalides'), fix: 'invalid' }
    : null;
  return { text: `${parts.join(', ')}.`, action };
}
