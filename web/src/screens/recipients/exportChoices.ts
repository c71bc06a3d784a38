// The export dialog's remembered choices and the texts it builds from an export's result.
import { markText, tr, trCount } from '../../foundation/i18n';
import { readJsonObject, storageKeys, writeJson } from '../../foundation/storage';

export interface ExportChoices {
  format: 'csv' | 'xlsx';
  separator: ';' | ',' | '\t';
  encoding: 'utf8Bom' | 'utf8' | 'windows1252';
  country: boolean;
  state: boolean;
  highlight: boolean;
  sent: boolean;
}

export const defaultExportChoices: ExportChoices = {
  format: 'csv',
  separator: ';',
  encoding: 'utf8Bom',
  country: false,
  state: false,
  highlight: false,
  sent: false,
};

export const formatLabels: ReadonlyArray<[ExportChoices['format'], string]> = [
  ['csv', markText('Fichier CSV : lisible par tous les tableurs et la plupart des logiciels')],
  ['xlsx', markText('Classeur Excel (.xlsx) : Excel, LibreOffice, Numbers')],
];
export const separatorLabels: ReadonlyArray<[ExportChoices['separator'], string]> = [
  [';', markText('Point-virgule (Excel en français)')],
  [',', markText('Virgule')],
  ['\t', markText('Tabulation')],
];
export const encodingLabels: ReadonlyArray<[ExportChoices['encoding'], string]> = [
  ['utf8Bom', markText('UTF-8 (recommandé)')],
  ['utf8', markText('UTF-8 sans BOM')],
  ['windows1252', markText('Windows-1252 (anciens logiciels)')],
];
export const extraLabels: ReadonlyArray<[keyof Pick<ExportChoices, 'country' | 'state' | 'highlight' | 'sent'>, string]> = [
  ['country', markText('Pays (code ISO du numéro)')],
  ['state', markText('État (valide, doublon, invalide, STOP, NPAI, filtré à l\'envoi)')],
  ['highlight', markText('Couleur de surlignage')],
  ['sent', markText('Déjà envoyé (oui / non)')],
];

export function readExportChoices(): ExportChoices {
  return readJsonObject(storageKeys.exportChoices, defaultExportChoices);
}

export function saveExportChoices(choices: ExportChoices): void {
  writeJson(storageKeys.exportChoices, choices);
}

// The file name proposed: the campaign's own, without its extension.
export function exportBaseName(campaignPath: string | null): string {
  const name = lastComponent(campaignPath ?? '');
  const dot = name.lastIndexOf('.');
  const base = (dot > 0 ? name.slice(0, dot) : name).trim();
  return base || tr('destinataires');
}

export function lastComponent(path: string): string {
  return path.split(/[\\/]/).pop() ?? '';
}

export function exportedToast(result: { path: string; rows: number; replacedChars: number }): string {
  const file = lastComponent(result.path);
  let text = trCount(result.rows, '{n} destinataire exporté dans « {file} ».', '{n} destinataires exportés dans « {file} ».', { file });
  if (result.replacedChars > 0)
    text +=
      ' ' +
      trCount(
        result.replacedChars,
        '{n} caractère absent de Windows-1252 a été remplacé par « ? ».',
        '{n} caractères absents de Windows-1252 ont été remplacés par « ? ».',
      );
  return text;
}
