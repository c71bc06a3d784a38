// The WooCommerce form: the site's address, the consumer key and secret, and behind "Plus d'options…" the
// address columns and the meta-data filter. The read itself saves or forgets the settings.
import { useEffect, useId, useMemo, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import { tr } from '../../foundation/i18n';
import { ConnectorActions, ConnectorFrame, type ConnectorFormProps } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { SecretInput } from './SecretInput';
import { emptyWoo, wooArgs, wooFromSaved, wooOptionsShown, wooReady } from './serviceForms';
import { useConnectorForm } from './useConnectorForm';

export function WoocommerceForm({ busy, offer }: ConnectorFormProps) {
  const ids = { site: useId(), key: useId(), secret: useId(), meta: useId() };
  const [more, setMore] = useState(false);
  const { fields, change, save, setSave, first } = useConnectorForm('woocommerce', emptyWoo, wooFromSaved, (f) => {
    if (wooOptionsShown(f)) setMore(true);
  });

  const loader = useMemo(() => {
    if (!wooReady(fields)) return null;
    const args = wooArgs(fields);
    return async () => (await docApi.stageWooCommerce(args.site, args.key, args.secret, args.options, save)) as ImportPreview;
  }, [fields, save]);
  useEffect(() => offer(loader), [loader, offer]);

  return (
    <ConnectorFrame heading="WooCommerce" disabled={busy}>
      <div className="connector-grid">
        <label htmlFor={ids.site}>{tr('Adresse de votre site :')}</label>
        <input
          id={ids.site}
          ref={first}
          type="text"
          spellCheck={false}
          placeholder="https://www.maboutique.fr"
          value={fields.site}
          onChange={(e) => change({ site: e.target.value })}
        />
        <label htmlFor={ids.key}>{tr('Clé client (consumer key) :')}</label>
        <SecretInput id={ids.key} value={fields.key} placeholder="ck_…" onChange={(key) => change({ key })} />
        <label htmlFor={ids.secret}>{tr('Clé secrète (consumer secret) :')}</label>
        <SecretInput id={ids.secret} value={fields.secret} placeholder="cs_…" onChange={(secret) => change({ secret })} />
        {more ? (
          <>
            <span className="connector-label">{tr('Importer aussi :')}</span>
            <span className="connector-boxes">
              <label className="connector-check">
                <input type="checkbox" checked={fields.billing} onChange={(e) => change({ billing: e.target.checked })} />
                {tr("L'adresse de facturation")}
              </label>
              <label className="connector-check">
                <input type="checkbox" checked={fields.shipping} onChange={(e) => change({ shipping: e.target.checked })} />
                {tr("L'adresse de livraison")}
              </label>
            </span>
            <label htmlFor={ids.meta}>{tr('Filtrer sur les métadonnées :')}</label>
            <span className="connector-host">
              <select
                aria-label={tr('Filtrer sur les métadonnées :')}
                value={fields.metaKeep ? 'keep' : 'drop'}
                onChange={(e) => change({ metaKeep: e.target.value === 'keep' })}
              >
                <option value="keep">{tr('Garder')}</option>
                <option value="drop">{tr('Exclure')}</option>
              </select>
              <input
                id={ids.meta}
                type="text"
                spellCheck={false}
                placeholder={tr('les clients dont les métadonnées contiennent ce texte')}
                value={fields.metaFilter}
                onChange={(e) => change({ metaFilter: e.target.value })}
              />
            </span>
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
          'Les clés se créent dans WooCommerce, Réglages puis Avancé puis API REST (droits en lecture). Une ligne par client qui a un numéro de téléphone : celui de facturation, à défaut celui de livraison ; un client sans numéro est écarté. Les cases ci-dessus ajoutent les colonnes de l\'adresse.',
        )}
      </p>
      {busy ? <p className="connector-busy">{tr('Lecture des clients WooCommerce…')}</p> : null}
    </ConnectorFrame>
  );
}
