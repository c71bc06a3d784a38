// The PrestaShop form: the shop's address and webservice key, the newsletter and opt-in filters, and further
// webservice parameters behind "Plus d'options…". The read itself saves or forgets the settings.
import { useEffect, useId, useMemo, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import { tr } from '../../foundation/i18n';
import { ConnectorActions, ConnectorFrame, type ConnectorFormProps } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { SecretInput } from './SecretInput';
import { emptyPrestashop, prestashopArgs, prestashopFromSaved, prestashopReady } from './serviceForms';
import { useConnectorForm } from './useConnectorForm';

export function PrestashopForm({ busy, offer }: ConnectorFormProps) {
  const ids = { shop: useId(), key: useId(), advanced: useId() };
  const [more, setMore] = useState(false);
  const { fields, change, save, setSave, first } = useConnectorForm('prestashop', emptyPrestashop, prestashopFromSaved, (f) => {
    if (f.advanced.trim() !== '') setMore(true);
  });

  const loader = useMemo(() => {
    if (!prestashopReady(fields)) return null;
    const args = prestashopArgs(fields);
    return async () => (await docApi.stagePrestashop(args.shop, args.key, args.options, save)) as ImportPreview;
  }, [fields, save]);
  useEffect(() => offer(loader), [loader, offer]);

  return (
    <ConnectorFrame heading="Prestashop" disabled={busy}>
      <div className="connector-grid">
        <label htmlFor={ids.shop}>{tr('Adresse de votre boutique :')}</label>
        <input
          id={ids.shop}
          ref={first}
          type="text"
          spellCheck={false}
          placeholder="https://www.maboutique.fr"
          value={fields.shop}
          onChange={(e) => change({ shop: e.target.value })}
        />
        <label htmlFor={ids.key}>{tr('Clé du webservice :')}</label>
        <SecretInput id={ids.key} value={fields.key} onChange={(key) => change({ key })} />
        <span className="connector-label">{tr('Importer :')}</span>
        <span className="connector-boxes">
          <label className="connector-check">
            <input type="checkbox" checked={fields.newsletterOnly} onChange={(e) => change({ newsletterOnly: e.target.checked })} />
            {tr('Uniquement les inscrits à la newsletter')}
          </label>
          <label className="connector-check">
            <input type="checkbox" checked={fields.optinOnly} onChange={(e) => change({ optinOnly: e.target.checked })} />
            {tr('Uniquement les opt-in (recommandé)')}
          </label>
        </span>
        {more ? (
          <>
            <label htmlFor={ids.advanced}>{tr('Filtre avancé :')}</label>
            <input
              id={ids.advanced}
              type="text"
              spellCheck={false}
              placeholder="filter[id_default_group]=[3]"
              value={fields.advanced}
              onChange={(e) => change({ advanced: e.target.value })}
            />
          </>
        ) : null}
        <ConnectorActions save={save} onSave={setSave}>
          {more ? null : (
            <button type="button" className="btn" onClick={() => setMore(true)}>
              {tr("Plus d'options…")}
            </button>
          )}
        </ConnectorActions>
      </div>
      <p className="connector-help">
        {tr(
          "La clé se crée dans Prestashop, Paramètres avancés puis Webservice (webservice activé, « customers » et « addresses » en lecture). Une ligne par client qui a un numéro dans ses adresses (le mobile d'abord) ; un client sans numéro est écarté, les clients supprimés ne sont jamais importés.",
        )}
      </p>
      {busy ? <p className="connector-busy">{tr('Lecture des clients Prestashop…')}</p> : null}
    </ConnectorFrame>
  );
}
