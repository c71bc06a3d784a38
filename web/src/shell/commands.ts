// The shell's commands with a key: one row each for the page's key handler, the ribbon and the backstage.
import { CircleHelp, FilePlus2, FolderOpen, Save, SaveAll } from 'lucide-react';
import { tr } from '../foundation/i18n';
import type { Command } from '../widgets/commands';

export interface ShellActions {
  homeShown: boolean;
  backstageOpen: boolean;
  newCampaign: () => void;
  open: () => void;
  save: (asNew: boolean) => void;
  faq: () => void;
  closeBackstage: () => void;
}

// Keys that act everywhere, text fields included: Ctrl+S saves from inside a cell being edited.
export function shellCommands(a: ShellActions) {
  return {
    newCampaign: { id: 'newCampaign', label: tr('Nouveau'), icon: FilePlus2, keys: ['Mod+N'], run: a.newCampaign },
    open: { id: 'open', label: tr('Ouvrir…'), icon: FolderOpen, keys: ['Mod+O'], run: a.open },
    // The home screen has no campaign to save, yet the browser's own save must not open over it either.
    save: { id: 'save', label: tr('Enregistrer'), icon: Save, keys: ['Mod+S'], enabled: !a.homeShown, heldWhenDisabled: true, run: () => a.save(false) },
    saveAs: {
      id: 'saveAs',
      label: tr('Enregistrer sous…'),
      icon: SaveAll,
      keys: ['Mod+Shift+S'],
      enabled: !a.homeShown,
      heldWhenDisabled: true,
      run: () => a.save(true),
    },
    faq: { id: 'faq', label: tr('Aide en ligne'), icon: CircleHelp, keys: ['F1'], run: a.faq },
    closeBackstage: { id: 'closeBackstage', label: tr('← Retour'), keys: ['Escape'], enabled: a.backstageOpen, keepDefault: true, run: a.closeBackstage },
  } satisfies Record<string, Command>;
}

export type ShellCommands = ReturnType<typeof shellCommands>;
