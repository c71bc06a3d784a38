// The Axonaut form: the API key and the kinds of companies whose contacts are read; no listing, the read
// itself saves or forgets the settings. A stored key stays in the back end.
import { useEffect, useId, useMemo } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import { tr } from '../../foundation/i18n';
import { ConnectorFrame, SaveBox, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { SecretInput } from './SecretInput';
import { axonautFromSaved, axonautReady, emptyAxonaut, secretArg, type AxonautKinds } from './serviceForms';
import { useConnectorForm } from './useConnectorForm';

export function AxonautForm({ busy, offer }: ConnectorFormProps) {
  const keyId = useId();
  const { fields, setFields, change, save, setSave, first } = useConnectorForm('axonaut', emptyAxonaut, axonautFromSaved);

  const loader = useMemo<Loader | null>(() => {
    if (!axonautReady(fields)) return null;
    const sent = secretArg(fields.key);
    return async () => (await docApi.stageAxonaut(sent, { ...fields.kinds }, save)) as ImportPreview;
  }, [fields, save]);
  useEffect(() => offer(loader), [loader, offer]);

  const box = (kind: keyof AxonautKinds, label: string) => (
    <label className="connector-check">
      <input
        type="checkbox"
        checked={fields.kinds[kind]}
        onChange={(e) => setFields((f) => ({ ...f, kinds: { ...f.kinds, [kind]: e.target.checked } }))}
      />
      {label}
    </label>
  );
  return (
    <ConnectorFrame heading="Axonaut" disabled={busy}>
      <div className="connector-grid">
        <label htmlFor={keyId}>{tr("Clé d'API :")}</label>
        <SecretInput id={keyId} ref={first} value={fields.key} onChange={(key) => change({ key })} />
        <span className="connector-grid-label">{tr('Importer :')}</span>
        <span className="connector-kinds">
          {box('customers', tr('Les clients'))}
          {box('prospects', tr('Les prospects'))}
          {box('suppliers', tr('Les fournisseurs'))}
        </span>
        <span />
        <SaveBox save={save} onSave={setSave} />
      </div>
      <p className="connector-help">
        {tr(
          'La clé se trouve dans Axonaut, Paramètres puis API. Une ligne par contact des sociétés choisies qui a un numéro de téléphone (le mobile d\'abord, à défaut le fixe) ; un contact sans numéro est écarté. Une société à la fois cliente et prospect n\'est lue qu\'une fois.',
        )}
      </p>
      {busy ? <p className="connector-busy">{tr('Lecture des sociétés Axonaut…')}</p> : null}
    </ConnectorFrame>
  );
}
