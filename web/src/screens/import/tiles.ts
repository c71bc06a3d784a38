// The sources offered on the first step, in the order they are shown. A tile either opens the file dialog
// of its import kind or leads to a step of its own.
import { ClipboardPaste, Contact, FileSpreadsheet, FileText, Files, type LucideIcon } from 'lucide-react';
import type { ImportKind } from '../../foundation/files';
import { markText } from '../../foundation/i18n';

export type TileAction = { kind: 'file'; file: ImportKind } | { kind: 'paste' };

export interface Tile {
  id: string;
  label: string;
  icon: LucideIcon;
  color: string;
  action: TileAction;
}

export const tiles: readonly Tile[] = [
  { id: 'campaign', label: markText("Contacts d'une autre campagne"), icon: Files, color: '#6c47d9', action: { kind: 'file', file: 'campaign' } },
  { id: 'excel', label: markText('Fichier Excel'), icon: FileSpreadsheet, color: '#1d7a46', action: { kind: 'file', file: 'excel' } },
  { id: 'csv', label: markText('Fichier CSV'), icon: FileText, color: '#2a9fd6', action: { kind: 'file', file: 'csv' } },
  { id: 'paste', label: markText('Copier / coller'), icon: ClipboardPaste, color: '#d98c1f', action: { kind: 'paste' } },
  { id: 'vcard', label: markText('Fichiers vCard (vcf)'), icon: Contact, color: '#2563eb', action: { kind: 'file', file: 'vcard' } },
];

export function tileById(id: string | null): Tile | undefined {
  return tiles.find((t) => t.id === id);
}
