// The ways to reach support: the FAQ, a mail with the installation attached, the support line and the support
// site.
import { BookOpen, ExternalLink, LifeBuoy, Mail, Phone, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { appInfo } from '../../foundation/bridge/operations';
import type { AppInfo } from '../../foundation/bridge/records';
import { supportEmail } from '../../foundation/constants';
import { openExternal, supportMail, type SessionProfile } from '../../foundation/files';
import { tr, trRich } from '../../foundation/i18n';
import { faqSite, faqUrl, hostOf, supportPhone, supportSite } from '../../shell/support';
import { HelpDialogFrame } from '../../widgets/HelpDialogFrame';

export interface SupportDialogProps {
  session: { profile: SessionProfile };
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

interface Way {
  icon: LucideIcon;
  title: string;
  line: string;
  address: () => string;
  outside?: boolean;
}

export function SupportDialog({ session, onToast, onClose }: SupportDialogProps) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    appInfo().then(
      (i) => live && setInfo(i),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const ways: Way[] = [
    {
      icon: BookOpen,
      title: tr('Consulter la FAQ'),
      line: tr('{host} : guides Tolvix et questions fréquentes', { host: hostOf(faqSite) }),
      address: faqUrl,
      outside: true,
    },
    {
      icon: Mail,
      title: tr('Nous écrire'),
      line: tr('{email} (votre version et votre système sont joints)', { email: supportEmail }),
      address: () => supportMail(session, info),
    },
    { icon: Phone, title: tr('Nous appeler'), line: supportPhone.display, address: () => supportPhone.tel },
    {
      icon: LifeBuoy,
      title: tr('Page du support'),
      line: tr('{host} : assistance, prise en main à distance', { host: hostOf(supportSite) }),
      address: () => supportSite,
      outside: true,
    },
  ];

  return (
    <HelpDialogFrame
      label={tr("Besoin d'aide ?")}
      header={tr('Support')}
      width={520}
      onClose={onClose}
      footer={
        <button type="button" className="btn btn-primary" autoFocus onClick={onClose}>
          {tr('Fermer')}
        </button>
      }
    >
      <h2 className="support-title">{tr("Besoin d'aide ?")}</h2>
      <p className="help-text">
        {trRich(
          'Une question ? Une suggestion ? {team} Chez nous, pas de filtrage, pas de niveaux de support, pas de numéro surtaxé : vous parlez directement aux personnes qui connaissent nos services.',
          { team: <strong>{tr('Notre équipe est à votre disposition.')}</strong> },
        )}
      </p>
      <div className="support-ways">
        {ways.map(({ icon: Icon, title, line, address, outside }) => (
          <button
            key={title}
            type="button"
            className="support-way"
            onClick={() => openExternal(address()).catch((e: unknown) => onToast(errorText(e), true))}
          >
            <Icon size={22} aria-hidden className="support-way-icon" />
            <span className="support-way-text">
              <strong>{title}</strong>
              <span className="help-small">{line}</span>
            </span>
            {outside ? <ExternalLink size={14} aria-hidden className="support-way-outside" /> : null}
          </button>
        ))}
      </div>
    </HelpDialogFrame>
  );
}
