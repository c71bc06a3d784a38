// The message page's commands: one row each for its toolbar and its preview link.
import { Braces, Eye, Languages, Link2, RefreshCw, Smile, Sparkles } from 'lucide-react';
import { tr } from '../../foundation/i18n';
import { shortLinkHost } from '../../foundation/constants';
import { notBuiltTitle } from '../../shell/registry';
import type { Command } from '../../widgets/commands';

export interface MessageActions {
  previewOffered: boolean;
  // The text holds a link that is not a short link yet, and no shortening runs.
  canShorten: boolean;
  textBlank: boolean;
  openFields: () => void;
  openEmoji: () => void;
  shorten: () => void;
  write: () => void;
  openTones: () => void;
  translate: () => void;
  preview: () => void;
}

export function messageCommands(a: MessageActions) {
  return {
    fields: { id: 'fields', label: tr('Champs'), icon: Braces, title: tr('Insérer un champ de personnalisation'), run: a.openFields },
    emoji: { id: 'emoji', label: tr('Emoji'), icon: Smile, title: tr('Insérer un emoji (moins de caractères par SMS)'), run: a.openEmoji },
    shorten: {
      id: 'shorten',
      label: tr('Raccourcir les liens'),
      icon: Link2,
      enabled: a.canShorten,
      title: tr('Remplacer les liens du message par des liens courts {host}, le raccourcisseur de Dravem', { host: shortLinkHost }),
      run: a.shorten,
    },
    write: { id: 'write', label: tr("Rédiger avec l'IA"), icon: Sparkles, title: tr("Rédiger le SMS avec l'IA à partir d'une description"), run: a.write },
    rephrase: { id: 'rephrase', label: tr('Reformuler'), icon: RefreshCw, title: tr('Reformuler le message avec un autre ton'), enabled: !a.textBlank, run: a.openTones },
    translate: { id: 'translate', label: tr('Traduire'), icon: Languages, title: tr('Traduire le message'), enabled: !a.textBlank, run: a.translate },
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
