// The conversion report as the back end writes it, and the lines the dialog shows from it.
import { markText, tr, trCount } from '../../foundation/i18n';

export interface LegacyReport {
  rows: number;
  columns: string[];
  renamed: [string, string][];
  invalid: number;
  duplicate: number;
  highlighted: number;
  unknownColors: number;
  blacklist: number;
  bouncelist: number;
  alreadySent: number;
  sendings: number;
  message: boolean;
  unconvertedFields: string[];
  functions: number;
  functionsToRedo?: string[];
  testNumbers: number;
  stopRuleChanged: boolean;
  skippedRows: number;
  droppedFilter?: string | null;
}

export interface StateLine {
  label: string;
  count: number;
}

const stateLabels: [keyof LegacyReport, string][] = [
  ['invalid', markText('Numéros invalides')],
  ['duplicate', markText('Doublons')],
  ['blacklist', markText('Désabonnés (STOP)')],
  ['bouncelist', markText('NPAI')],
  ['alreadySent', markText('Déjà envoyés')],
  ['highlighted', markText('Lignes surlignées')],
];

export function stateLines(report: LegacyReport): StateLine[] {
  return stateLabels
    .map(([key, label]) => ({ label: tr(label), count: Number(report[key]) || 0 }))
    .filter((line) => line.count > 0);
}

export interface Tile {
  count: number;
  label: string;
}

export function tiles(report: LegacyReport): Tile[] {
  const out: Tile[] = [
    { count: report.rows, label: trCount(report.rows, 'destinataire', 'destinataires') },
    { count: report.columns.length, label: trCount(report.columns.length, 'colonne', 'colonnes') },
  ];
  if (report.sendings > 0)
    out.push({ count: report.sendings, label: trCount(report.sendings, "envoi dans l'historique", "envois dans l'historique") });
  return out;
}

// The "À vérifier" lines that apply, each a text and the names it lists as code.
export interface CheckLine {
  text: string;
  codes: string[];
}

export function checkLines(report: LegacyReport): CheckLine[] {
  const out: CheckLine[] = [];
  if (report.skippedRows > 0)
    out.push({
      text: trCount(
        report.skippedRows,
        "{n} ligne illisible dans l'ancien fichier, non reprise.",
        "{n} lignes illisibles dans l'ancien fichier, non reprises.",
      ),
      codes: [],
    });
  if (report.unconvertedFields.length > 0)
    out.push({ text: tr('Champs spéciaux sans équivalent, à revoir dans le message :'), codes: report.unconvertedFields });
  const redo = report.functionsToRedo ?? [];
  if (redo.length > 0)
    out.push({
      text: tr("Fonctions dont la condition est à refaire (Message > Fonctions), l'envoi est bloqué d'ici là :"),
      codes: redo,
    });
  if (report.droppedFilter)
    out.push({
      text: tr("Le filtre d'envoi sur un champ de l'ancienne campagne n'est pas repris : refaites-le si besoin (Envoi > Filtres) :"),
      codes: [report.droppedFilter],
    });
  if (report.stopRuleChanged)
    out.push({
      text: tr(
        "L'ancienne campagne partait sans mention STOP. Désormais, la mention est ajoutée à tout envoi commercial avec un expéditeur personnalisé ; en stratégie notification, elle ne l'est pas.",
      ),
      codes: [],
    });
  if (report.unknownColors > 0)
    out.push({
      text: trCount(
        report.unknownColors,
        "{n} surlignage d'une couleur inconnue ignoré.",
        "{n} surlignages d'une couleur inconnue ignorés.",
      ),
      codes: [],
    });
  return out;
}
