// The sources offered on the first step, in the order they are shown. A tile either opens the file dialog
// of its import kind, leads to the paste step, or shows a connector's form.
import {
  BuildingComplex,
  ClipboardPaste,
  Contact,
  Database,
  FileSpreadsheet,
  FileText,
  Files,
  HandHeart,
  ShoppingBag,
  ShoppingCart,
  Ticket,
  Users,
  Workflow,
  type LucideIcon,
} from 'lucide-react';
import type { ImportKind } from '../../foundation/files';
import { markText } from '../../foundation/i18n';
import { backEnd } from '../../shell/registry';

// The connectors whose form can be opened: all of them, the account's lists once the service's lists are read.
export type ConnectorId = 'lists' | 'axonaut' | 'edeal' | 'helloasso' | 'prestashop' | 'weezevent' | 'woocommerce' | 'mysql';

export type TileAction = { kind: 'file'; file: ImportKind } | { kind: 'paste' } | { kind: 'connector'; connector: ConnectorId };

export interface Tile {
  id: string;
  label: string;
  icon: LucideIcon;
  color: string;
  action: TileAction;
}

const connector = (id: ConnectorId): TileAction => ({ kind: 'connector', connector: id });

export const tiles: readonly Tile[] = [
  { id: 'lists', label: markText('Mes listes'), icon: Users, color: '#2f80ed', action: connector('lists') },
  { id: 'campaign', label: markText("Contacts d'une autre campagne"), icon: Files, color: '#6c47d9', action: { kind: 'file', file: 'campaign' } },
  { id: 'excel', label: markText('Fichier Excel'), icon: FileSpreadsheet, color: '#1d7a46', action: { kind: 'file', file: 'excel' } },
  { id: 'csv', label: markText('Fichier CSV'), icon: FileText, color: '#2a9fd6', action: { kind: 'file', file: 'csv' } },
  { id: 'paste', label: markText('Copier / coller'), icon: ClipboardPaste, color: '#d98c1f', action: { kind: 'paste' } },
  { id: 'axonaut', label: 'Axonaut', icon: Workflow, color: '#2f6fe4', action: connector('axonaut') },
  { id: 'edeal', label: 'E-deal', icon: BuildingComplex, color: '#e2571e', action: connector('edeal') },
  { id: 'helloasso', label: 'HelloAsso', icon: HandHeart, color: '#3dbb8f', action: connector('helloasso') },
  { id: 'prestashop', label: 'Prestashop', icon: ShoppingCart, color: '#c0392b', action: connector('prestashop') },
  { id: 'weezevent', label: 'Weezevent', icon: Ticket, color: '#1e40af', action: connector('weezevent') },
  { id: 'woocommerce', label: 'WooCommerce', icon: ShoppingBag, color: '#7f54b3', action: connector('woocommerce') },
  { id: 'mysql', label: 'MySQL', icon: Database, color: '#00758f', action: connector('mysql') },
  { id: 'vcard', label: markText('Fichiers vCard (vcf)'), icon: Contact, color: '#2563eb', action: { kind: 'file', file: 'vcard' } },
];

export function tileById(id: string | null): Tile | undefined {
  return tiles.find((t) => t.id === id);
}

// Whether the tile's work is there: every file and paste tile, and the connectors whose form is built.
export function tileBuilt(tile: Tile): boolean {
  if (tile.action.kind !== 'connector') return true;
  return tile.action.connector !== 'lists' || backEnd.accountLists;
}
