// The recipients page's commands with a key: one row each for its toolbar, its menus and its key handler.
import { CirclePlus, Copy, Download, Eye, Redo2, Search, SquareCheckBig, Undo2, X } from 'lucide-react';
import { tr } from '../../foundation/i18n';
import { dialogs, notBuiltTitle } from '../../shell/registry';
import type { Command } from '../../widgets/commands';

// The grid's commands act only while it has the focus.
const inGrid = '[role="grid"]';

export interface RecipientActions {
  mac: boolean;
  selected: boolean;
  // The undo and redo entries' labels, naming the step they would take back.
  undo: string;
  redo: string;
  canUndo: boolean;
  canRedo: boolean;
  addRow: () => void;
  deleteSelection: () => void;
  duplicateSelection: () => void;
  selectAll: () => void;
  undoRedo: (redo: boolean) => void;
  importFile: () => void;
  openSearch: () => void;
  preview: () => void;
}

export function recipientCommands(a: RecipientActions) {
  return {
    add: { id: 'add', label: tr('Ajouter un destinataire'), icon: CirclePlus, keys: ['F2'], within: inGrid, notInFields: true, run: a.addRow },
    delete: {
      id: 'delete',
      label: tr('Supprimer la sélection'),
      icon: X,
      keys: ['Delete', 'Backspace'],
      within: inGrid,
      notInFields: true,
      enabled: a.selected,
      run: a.deleteSelection,
    },
    duplicate: {
      id: 'duplicate',
      label: tr('Dupliquer le destinataire'),
      icon: Copy,
      keys: ['F4'],
      within: inGrid,
      notInFields: true,
      enabled: a.selected,
      run: a.duplicateSelection,
    },
    selectAll: {
      id: 'selectAll',
      label: tr('Sélectionner tout'),
      icon: SquareCheckBig,
      keys: ['Mod+A'],
      within: inGrid,
      notInFields: true,
      run: a.selectAll,
    },
    undo: { id: 'undo', label: a.undo, icon: Undo2, keys: ['Mod+Z'], notInFields: true, enabled: a.canUndo, run: () => a.undoRedo(false) },
    redo: {
      id: 'redo',
      label: a.redo,
      icon: Redo2,
      keys: a.mac ? ['Mod+Shift+Z', 'Mod+Y'] : ['Mod+Y', 'Mod+Shift+Z'],
      notInFields: true,
      enabled: a.canRedo,
      run: () => a.undoRedo(true),
    },
    import: { id: 'import', label: tr('Importer un fichier…'), icon: Download, keys: ['Mod+I'], run: a.importFile },
    search: { id: 'search', label: tr('Rechercher…'), icon: Search, keys: ['Mod+F'], run: a.openSearch },
    preview: {
      id: 'preview',
      label: tr('Aperçu du message pour ce destinataire…'),
      icon: Eye,
      keys: ['Mod+P'],
      enabled: Boolean(dialogs.preview),
      title: dialogs.preview ? undefined : notBuiltTitle(),
      run: a.preview,
    },
  } satisfies Record<string, Command>;
}
