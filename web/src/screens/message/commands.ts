// The message page's commands: one row each for its toolbar and its preview link.
import { Braces, Eye, Languages, Link2, RefreshCw, Smile, Sparkles } from 'lucide-react';
import { tr } from '../../foundation/i18n';
import { notBuiltTitle } from '../../shell/registry';
import type { Command } from '../../widgets/commands';

export interface MessageActions {
  previewOffered: boolean;
  openFields: () => void;
  openEmoji: () => void;
  preview: () => void;
}

// The writing assistance and the link shortening are not built yet: nothing calls their operations.
const notBuilt = { enabled: false, title: notBuiltTitle(), run: () => {} };

export function messageCommands(a: MessageActions) {
  return {
    fields: { id: 'fields', label: tr('Champs'), icon: Braces, title: tr('Insérer un champ de personnalisation'), run: a.openFields },
    emoji: { id: 'emoji', label: tr('Emoji'), icon: Smile, title: tr('Insérer un emoji (moins de caractères par SMS)'), run: a.openEmoji },
    shorten: { id: 'shorten', label: tr('Raccourcir les liens'), icon: Link2, ...notBuilt },
    write: { id: 'write', label: tr("Rédiger avec l'IA"), icon: Sparkles, ...notBuilt },
    rephrase: { id: 'rephrase', label: tr('Reformuler'), icon: RefreshCw, ...notBuilt },
    translate: { id: 'translate', label: tr('Traduire'), icon: Languages, ...notBuilt },
    preview: {
      id: 'preview',
      label: tr('Aperçu par destinataire'),
      icon: Eye,
      enabled: a.previewOffered,
      title: a.previewOffered ? undefined : notBuiltTitle(),
      run: a.preview,
    },
  } satisfies Record<string, Command>;
}
