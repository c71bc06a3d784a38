// "Réseau et diagnostic": the proxy and the diagnosis alone, offered before any sign-in so that a blocked office
// can set its proxy and test it; "Enregistrer" saves the loaded settings with only the proxy replaced.
import { X } from 'lucide-react';
import { useId } from 'react';
import { ModalBackdrop } from '../../foundation/dialogs';
import { tr } from '../../foundation/i18n';
import type { NetworkDialogProps } from '../../shell/registry';
import { Spinner } from '../../widgets/Spinner';
import { NetworkDiagnosis } from './NetworkDiagnosis';
import { ProxySettings } from './ProxySettings';
import { useOptionsForm } from './useOptionsForm';
import './settings.css';

export function NetworkDialog({ onClose }: NetworkDialogProps) {
  const form = useOptionsForm();
  const titleId = useId();
  const { loaded, proxy, saving } = form;
  const save = async () => {
    if (await form.save()) onClose();
  };
  return (
    <ModalBackdrop onEscape={saving ? undefined : onClose}>
      <div className="dialog settings-dialog network-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="dialog-head settings-head">
          <h2 id={titleId}>{tr('Réseau et diagnostic')}</h2>
          <button type="button" className="icon-button" aria-label={tr('Fermer')} disabled={saving} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        {loaded && proxy ? (
          <div className="settings-page">
            <ProxySettings
              proxy={proxy}
              onChange={form.setProxy}
              password={form.password}
              onPassword={form.setPassword}
              hasPassword={loaded.hasProxyPassword}
            />
            <NetworkDiagnosis proxy={proxy} />
          </div>
        ) : (
          <div className="settings-loading">
            {form.loadError ? <span className="ko">{form.loadError}</span> : <Spinner size={22} />}
          </div>
        )}
        {form.error ? (
          <div className="alert settings-error" role="alert">
            {form.error}
          </div>
        ) : null}
        <div className="dialog-footer">
          <button type="button" className="btn btn-primary" disabled={saving || !loaded} onClick={() => void save()}>
            {saving ? <Spinner size={14} /> : null}
            {tr('Enregistrer')}
          </button>
          <button type="button" className="btn" disabled={saving} onClick={onClose}>
            {tr('Annuler')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
