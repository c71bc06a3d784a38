// The Axonaut form: the API key and the kinds of companies whose contacts are read; no listing, the read
// itself saves or forgets the settings. A stored key stays in the back end.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import { tr } from '../../foundation/i18n';
import { ConnectorFrame, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { axonautReady, savedFlag, secretArg, secretKept, type AxonautKinds } from './fixedServiceForms';

const defaultKinds: AxonautKinds = { customers: true, prospects: true, suppliers: false };

export function AxonautForm({ busy, offer }: ConnectorFormProps) {
  const keyId = useId();
  const [key, setKey] = useState('');
  const [keySaved, setKeySaved] = useState(false);
  const [kinds, setKinds] = useState<AxonautKinds>(defaultKinds);
  const [save, setSave] = useState(false);
  const first = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    first.current?.focus();
    docApi
      .connectorSaved('axonaut')
      .then((saved) => {
        if (!live || !saved) return;
        setKeySaved(secretKept(saved, 'key'));
        setKinds({
          customers: savedFlag(saved, 'customers', defaultKinds.customers),
          prospects: savedFlag(saved, 'prospects', defaultKinds.prospects),
          suppliers: savedFlag(saved, 'suppliers', defaultKinds.suppliers),
        });
        setSave(true);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const loader = useMemo<Loader | null>(() => {
    if (!axonautReady(key, keySaved, kinds)) return null;
    const sent = secretArg(key, keySaved);
    return async () => (await docApi.stageAxonaut(sent, { ...kinds }, save)) as ImportPreview;
  }, [key, keySaved, kinds, save]);
  useEffect(() => offer(loader), [loader, offer]);

  const hint = keySaved && key === '' ? tr('(enregistré : laissez vide pour le garder)') : undefined;
  const box = (kind: keyof AxonautKinds, label: string) => (
    <label className="connector-check">
      <input type="checkbox" checked={kinds[kind]} onChange={(e) => setKinds((k) => ({ ...k, [kind]: e.target.checked }))} />
      {label}
    </label>
  );
  return (
    <ConnectorFrame heading="Axonaut" disabled={busy}>
      <div className="connector-grid">
        <label htmlFor={keyId}>{tr("Clé d'API :")}</label>
        <input
          id={keyId}
          ref={first}
          type="password"
          spellCheck={false}
          autoComplete="off"
          placeholder={hint}
          title={hint}
          value={key}
          onChange={(e) => setKey(e.target.value)}
        />
        <span className="connector-grid-label">{tr('Importer :')}</span>
        <span className="connector-kinds">
          {box('customers', tr('Les clients'))}
          {box('prospects', tr('Les prospects'))}
          {box('suppliers', tr('Les fournisseurs'))}
        </span>
        <span />
        <label className="connector-check">
          <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
          {tr('Enregistrer ces informations')}
        </label>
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
