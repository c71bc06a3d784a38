// The welcome notice for users of the previous generation, shown at most once in the life of the page.
import { FolderOpen, KeyRound, Sparkles } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { dismissLegacyNotice } from '../foundation/bridge/operations';
import { errorText } from '../foundation/bridge';
import { supportEmail } from '../foundation/constants';
import { openExternal } from '../foundation/files';
import { tr, trRich } from '../foundation/i18n';
import { CloseButton, DialogFrame } from '../widgets/DialogFrame';
import { supportMailto, supportPhone } from './support';

export interface LegacyNoticeProps {
  onOpenDialog?: () => void;
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

let drawn = false;

// Once drawn in this page, never again, before or after sign-in.
export function legacyNoticeDrawn(): boolean {
  return drawn;
}

export function resetLegacyNoticeForTests(): void {
  drawn = false;
}

export function LegacyNotice({ onOpenDialog, onToast, onClose }: LegacyNoticeProps) {
  const [hide, setHide] = useState(false);
  const titleId = useId();
  const okRef = useRef<HTMLButtonElement>(null);
  const closing = useRef(false);

  useEffect(() => {
    drawn = true;
    okRef.current?.focus();
  }, []);

  const close = async (openAfter: boolean) => {
    if (closing.current) return;
    closing.current = true;
    if (hide) {
      try {
        await dismissLegacyNotice();
      } catch (e) {
        onToast(errorText(e), true);
      }
    }
    onClose();
    if (openAfter) onOpenDialog?.();
  };

  const link = (address: string, text: string) => (
    <button
      type="button"
      className="btn-link"
      onClick={() => openExternal(address).catch((e: unknown) => onToast(errorText(e), true))}
    >
      {text}
    </button>
  );

  return (
    <DialogFrame className="dialog legacy-notice" labelledBy={titleId} escapeAnywhere onEscape={() => void close(false)}>
      <header className="legacy-head">
        <Sparkles size={26} className="ico-accent" aria-hidden />
        <div>
          <h2 id={titleId}>{tr('Bienvenue dans le nouvel Tolvix')}</h2>
          <p>{tr("L'ancienne version a été remplacée par celle-ci. Voici l'essentiel pour vous y retrouver.")}</p>
        </div>
        <CloseButton large onClose={() => void close(false)} />
      </header>
      <div className="legacy-points">
        <div className="legacy-point">
          <KeyRound size={22} className="ico-accent" aria-hidden />
          <div>
            <strong>{tr('Votre connexion')}</strong>
            <p>
              {tr(
                'Elle se fait maintenant avec votre compte Dravem, dans votre navigateur : le même que pour nos applications en ligne.',
              )}
            </p>
          </div>
        </div>
        <div className="legacy-point">
          <FolderOpen size={22} className="ico-accent" aria-hidden />
          <div>
            <strong>{tr('Vos anciennes campagnes')}</strong>
            <p>
              {tr(
                "Elles n'ont pas bougé, là où vous les enregistriez. Ouvrez-les par « Ouvrir une campagne… » : chacune est convertie au nouveau format (.tolvix), l'ancien fichier (.sms) reste intact. Enregistrez la nouvelle pour la garder.",
              )}
            </p>
          </div>
        </div>
        <p className="legacy-help">
          {trRich('Une question ? Appelez-nous au {phone} ou écrivez-nous à {email}.', {
            phone: link(supportPhone.tel, supportPhone.display),
            email: link(supportMailto(), supportEmail),
          })}
        </p>
      </div>
      <div className="dialog-footer">
        <label className="legacy-hide">
          <input type="checkbox" checked={hide} onChange={(e) => setHide(e.target.checked)} />
          {tr('Ne plus afficher ce message')}
        </label>
        <span className="spacer" />
        {onOpenDialog ? (
          <button type="button" className="btn" onClick={() => void close(true)}>
            {tr('Ouvrir une ancienne campagne…')}
          </button>
        ) : null}
        <button type="button" ref={okRef} className="btn btn-primary" onClick={() => void close(false)}>
          {tr("C'est noté")}
        </button>
      </div>
    </DialogFrame>
  );
}
