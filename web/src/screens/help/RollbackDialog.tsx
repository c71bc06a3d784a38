// The return to the previous generation: what it does, the optional answer mailed to support first, and the
// support line as another way out.
import { History, Phone } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { appInfo } from '../../foundation/bridge/operations';
import type { AppInfo } from '../../foundation/bridge/records';
import { supportEmail } from '../../foundation/constants';
import { installReport, openExternal, type SessionProfile } from '../../foundation/files';
import { errorText } from '../../foundation/bridge';
import { tr } from '../../foundation/i18n';
import { supportPhone } from '../../shell/support';
import { HelpDialogFrame } from '../../widgets/HelpDialogFrame';

export interface RollbackDialogProps {
  profile: SessionProfile;
  onToast: (text: string, long?: boolean) => void;
  onCancel: () => void;
  onConfirm: () => void;
}

// The mail to support with the typed answer and the installation report.
export function rollbackMail(answer: string, profile: SessionProfile, info: AppInfo | null): string {
  const subject = tr('{product} Desktop : retour à l\'ancienne version', { product: 'Tolvix' });
  const body = `${answer.trim()}\n\n---\n${tr('Informations sur mon installation :')}\n${installReport({ profile }, info)}\n`;
  return `mailto:${supportEmail}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export function RollbackDialog({ profile, onToast, onCancel, onConfirm }: RollbackDialogProps) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [answer, setAnswer] = useState('');
  const fieldId = useId();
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

  const confirm = async () => {
    if (answer.trim() !== '') {
      try {
        await openExternal(rollbackMail(answer, profile, info));
      } catch (e) {
        onToast(errorText(e), true);
      }
    }
    onConfirm();
  };

  return (
    <HelpDialogFrame
      label={tr("Revenir à l'ancienne version ?")}
      header={tr('Ancienne version')}
      width={560}
      onClose={onCancel}
      footer={
        <>
          <button type="button" className="btn" autoFocus onClick={onCancel}>
            {tr('Annuler')}
          </button>
          <button type="button" className="btn btn-danger" onClick={() => void confirm()}>
            {tr("Revenir à l'ancienne version")}
          </button>
        </>
      }
    >
      <h2 className="rollback-title">
        <History size={20} aria-hidden className="rollback-icon" />
        {tr("Revenir à l'ancienne version ?")}
      </h2>
      <p className="help-text">
        {tr("{product} va se fermer et se désinstaller, puis l'ancienne version sera téléchargée et installée.", { product: 'Tolvix' })}
      </p>
      <p className="help-text help-muted">
        {tr('Vos anciennes campagnes ({legacy}) sont intactes. Celles enregistrées avec cette version ({ext}) ne s\'ouvriront pas dans l\'ancienne.', {
          legacy: '.sms',
          ext: '.tolvix',
        })}
      </p>
      <label className="help-field" htmlFor={fieldId}>
        {tr("Qu'est-ce qui n'a pas été ? (facultatif)")}
      </label>
      <textarea
        id={fieldId}
        rows={4}
        value={answer}
        onChange={(e) => setAnswer(e.target.value)}
        placeholder={tr('Votre réponse nous aide à améliorer la nouvelle version. Elle s\'ouvrira dans votre messagerie, prête à nous être envoyée.')}
      />
      <div className="help-callout">
        <Phone size={16} aria-hidden />
        <span>
          {tr('Besoin d\'aide ? Appelez-nous au {phone} : nous pouvons sans doute régler le problème ensemble.', { phone: '\u0000' })
            .split('\u0000')
            .flatMap((piece, i) => (i === 0 ? [piece] : [
                    <a
                      key="tel"
                      href={supportPhone.tel}
                      onClick={(e) => {
                        e.preventDefault();
                        openExternal(supportPhone.tel).catch((f: unknown) => onToast(errorText(f), true));
                      }}
                    >
                      {supportPhone.display}
                    </a>,
                    piece,
                  ]))}
        </span>
      </div>
    </HelpDialogFrame>
  );
}
