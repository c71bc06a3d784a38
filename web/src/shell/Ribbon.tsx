// The ribbon: "Fichier", the four tabs, the notification centre and the user, and the groups of the tab.
import {
  BadgeEuro,
  CalendarClock,
  Coins,
  Eye,
  History,
  Info,
  KeyRound,
  LifeBuoy,
  LogOut,
  Network,
  Settings,
  ShieldBan,
  Undo2,
  UserCog,
  Users,
  Webhook,
  type LucideIcon,
} from 'lucide-react';
import type { ReactNode } from 'react';
import { tr } from '../foundation/i18n';
import { keyTitle, type Command } from '../widgets/commands';
import type { ShellCommands } from './commands';
import { notBuiltTitle } from './registry';
import { creditEndText, creditSummary, creditText, type CreditState } from './credit';

export type RibbonTab = 'home' | 'settings' | 'account' | 'help';

const ribbonTabs: RibbonTab[] = ['home', 'settings', 'account', 'help'];

function tabLabel(tab: RibbonTab): string {
  switch (tab) {
    case 'home':
      return tr('Accueil');
    case 'settings':
      return tr('Paramètres');
    case 'account':
      return tr('Compte');
    case 'help':
      return tr('Assistance');
  }
}

export interface RibbonAction {
  label: string;
  icon: LucideIcon;
  onClick?: () => void;
  disabled?: boolean;
  small?: boolean;
  title?: string;
}

function RibbonButton({ label, icon: Icon, onClick, disabled, small, title }: RibbonAction) {
  return (
    <button
      type="button"
      className={small ? 'rb-button small' : 'rb-button'}
      disabled={disabled || !onClick}
      title={onClick ? title : notBuiltTitle()}
      onClick={onClick}
    >
      <Icon size={small ? 15 : 28} aria-hidden />
      <span>{label}</span>
    </button>
  );
}

function Group({ children, className, title }: { children: ReactNode; className?: string; title?: string }) {
  return (
    <div className={className ? `rb-group ${className}` : 'rb-group'} title={title}>
      {children}
    </div>
  );
}

export interface RibbonProps {
  tab: RibbonTab;
  onTab: (tab: RibbonTab) => void;
  onFile: () => void;
  homeShown: boolean;
  userLabel: string;
  credit: CreditState;
  userError: string | null;
  rollbackOffered: boolean;
  notifications: ReactNode;
  // The buttons of the shell's commands with a key, their tooltips naming it.
  commands: ShellCommands;
  mac: boolean;
  // Each action is given only when its screen or dialog exists in the page.
  actions: {
    preview?: () => void;
    accountPage: () => void;
    options?: () => void;
    network?: () => void;
    credit?: () => void;
    senders?: () => void;
    scheduled?: () => void;
    history?: () => void;
    blacklist?: () => void;
    bouncelist?: () => void;
    switchAccount: () => void;
    signOut: () => void;
    support?: () => void;
    about?: () => void;
    rollback?: () => void;
  };
}

export function Ribbon(props: RibbonProps) {
  const { tab, onTab, onFile, homeShown, userLabel, credit, userError, rollbackOffered, notifications, commands, mac, actions } = props;
  const button = (command: Command & { icon: LucideIcon }, label = command.label) => (
    <RibbonButton label={label} icon={command.icon} onClick={command.run} disabled={command.enabled === false} title={keyTitle(command, mac, label)} />
  );
  const alerting = credit.alerts.length > 0;
  const creditClass = alerting ? 'warn' : credit.expired ? 'ko' : '';
  const creditTitle = userError ?? [...credit.alerts.map((a) => a.text), creditSummary(credit)].join('\n');
  return (
    <header className="ribbon">
      <div className="rb-tabs" role="tablist">
        <button type="button" className="rb-file" onClick={onFile}>
          {tr('Fichier')}
        </button>
        {ribbonTabs.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={t === tab} className={t === tab ? 'rb-tab current' : 'rb-tab'} onClick={() => onTab(t)}>
            {tabLabel(t)}
          </button>
        ))}
        <span className="spacer" />
        {notifications}
        <span className="rb-user">
          <KeyRound size={14} aria-hidden /> {userLabel}
        </span>
      </div>
      <div className="rb-band">
        {tab === 'home' ? (
          <>
            <Group>
              {button(commands.newCampaign)}
              {button(commands.open, tr('Ouvrir'))}
              {button(commands.save)}
              <RibbonButton label={tr('Prévisualiser')} icon={Eye} onClick={actions.preview} disabled={homeShown} />
            </Group>
            <Group className={alerting ? 'rb-credit warn' : 'rb-credit'} title={creditTitle}>
              <div className="rb-credit-box">
                <span className="muted">{tr('Crédit restant :')}</span>
                <strong className={creditClass}>{credit.credits === null ? '–' : creditText(credit.credits)}</strong>
                {alerting ? <span className="rb-credit-end">{creditEndText(credit)}</span> : null}
              </div>
              <div className="rb-stack">
                <RibbonButton small label={tr('Obtenir du crédit')} icon={Coins} onClick={actions.accountPage} />
                <RibbonButton small label={tr('Gérer votre compte')} icon={UserCog} onClick={actions.accountPage} />
              </div>
            </Group>
            <span className="spacer" />
            <Group>
              <RibbonButton label={tr('API Tolvix')} icon={Webhook} onClick={actions.accountPage} />
            </Group>
          </>
        ) : null}
        {tab === 'settings' ? (
          <Group>
            <RibbonButton label={tr('Options')} icon={Settings} onClick={actions.options} />
            <RibbonButton label={tr('Réseau')} icon={Network} onClick={actions.network} />
          </Group>
        ) : null}
        {tab === 'account' ? (
          <>
            <Group>
              <RibbonButton label={tr('Crédit et tarifs')} icon={BadgeEuro} onClick={actions.credit} />
              <RibbonButton label={tr('Gérer votre compte')} icon={UserCog} onClick={actions.accountPage} />
              <RibbonButton label={tr('Expéditeurs')} icon={Users} onClick={actions.senders} />
            </Group>
            <Group>
              <RibbonButton label={tr('Planifications')} icon={CalendarClock} onClick={actions.scheduled} />
              <RibbonButton label={tr('Journal des envois')} icon={History} onClick={actions.history} />
            </Group>
            <Group>
              <RibbonButton label={tr('Désabonnés (STOP)')} icon={ShieldBan} onClick={actions.blacklist} />
              <RibbonButton label={tr('NPAI')} icon={ShieldBan} onClick={actions.bouncelist} />
            </Group>
            <Group>
              <RibbonButton label={tr('Changer de compte')} icon={UserCog} onClick={actions.switchAccount} />
              <RibbonButton label={tr('Se déconnecter')} icon={LogOut} onClick={actions.signOut} />
            </Group>
          </>
        ) : null}
        {tab === 'help' ? (
          <Group>
            {button(commands.faq)}
            <RibbonButton label={tr('Support')} icon={LifeBuoy} onClick={actions.support} />
            <RibbonButton label={tr('À propos')} icon={Info} onClick={actions.about} />
            {rollbackOffered ? <RibbonButton label={tr('Ancienne version')} icon={Undo2} onClick={actions.rollback} /> : null}
          </Group>
        ) : null}
      </div>
    </header>
  );
}
