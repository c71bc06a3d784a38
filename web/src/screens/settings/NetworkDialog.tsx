// "Réseau et diagnostic": the proxy and the diagnosis alone, offered before any sign-in so that a blocked office
// can set its proxy and test it; "Enregistrer" saves the loaded settings with only the proxy replaced.
import { useId } from 'react';
import { tr } from '../../foundation/i18n';
import type { NetworkDialogProps } from '../../shell/registry';
import { DialogFrame, DialogHead } from '../../widgets/DialogFrame';
import { Spinner } from '../../widgets/Spinner';
import { OptionsError, OptionsLoading } from './FormState';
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
    <DialogFrame className="dialog settings-dialog network-dialog" labelledBy={titleId} onEscape={saving ? undefined : onClose}>
      <DialogHead className="dialog-head settings-head" titleId={titleId} title={tr('Réseau et diagnostic')} onClose={onClose} closeDisabled={saving} />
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
        <OptionsLoading form={form} />
      )}
      <OptionsError form={form} />
      <div className="dialog-footer">
        <button type="button" className="btn btn-primary" disabled={saving || !loaded} onClick={() => void save()}>
          {saving ? <Spinner size={14} /> : null}
          {tr('Enregistrer')}
        </button>
        <button type="button" className="btn" disabled={saving} onClick={onClose}>
          {tr('Annuler')}
        </button>
      </div>
    </DialogFrame>
  );
}
