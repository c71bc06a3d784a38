// The HelloAsso form: the API client's identifier and secret, the organisations it reaches, then the forms of
// the chosen one; a form is read as its registrations. A stored secret stays in the back end.
import { useEffect, useId, useMemo, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import { tr } from '../../foundation/i18n';
import { ConnectButton, ConnectorActions, ConnectorFrame, ListError, PickList, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { SecretInput } from './SecretInput';
import { emptyHelloAsso, helloassoCanConnect, helloassoFromSaved, helloassoTypeLabel, secretArg } from './serviceForms';
import { useConnectorForm, useListing } from './useConnectorForm';

interface Organization {
  slug: string;
  name: string;
}
interface HelloForm {
  slug: string;
  formType: string;
  title: string;
}

const formKey = (f: HelloForm) => `${f.formType}/${f.slug}`;

export function HelloAssoForm({ busy, offer, readNow }: ConnectorFormProps) {
  const ids = { clientId: useId(), secret: useId(), org: useId() };
  const { fields, change, save, setSave, first } = useConnectorForm('helloasso', emptyHelloAsso, helloassoFromSaved);
  const orgs = useListing<Organization>((o) => o.slug);
  const forms = useListing<HelloForm>(formKey);
  const [org, setOrg] = useState('');
  const { clientId } = fields;
  const sentSecret = secretArg(fields.secret);

  const listForms = async (slug: string) => {
    setOrg(slug);
    if (slug === '') forms.reset();
    else await forms.list(() => docApi.helloassoForms(clientId, sentSecret, slug));
  };

  const connect = async () => {
    setOrg('');
    forms.reset();
    const listed = await orgs.list(() => docApi.helloassoOrganizations(clientId, sentSecret, save));
    if (listed.length === 1) await listForms(listed[0].slug);
  };

  const loaderOf = (form: HelloForm): Loader => async () =>
    (await docApi.stageHelloAsso(clientId, sentSecret, org, form)) as ImportPreview;
  const chosenForm = forms.picked;
  // loaderOf reads nothing but these.
  const loader = useMemo(() => (chosenForm ? loaderOf(chosenForm) : null), [chosenForm, clientId, sentSecret, org]);
  useEffect(() => offer(loader), [loader, offer]);

  return (
    <ConnectorFrame heading="HelloAsso" disabled={busy || orgs.listing || forms.listing}>
      <div className="connector-grid">
        <label htmlFor={ids.clientId}>{tr('Identifiant client (client ID) :')}</label>
        <input id={ids.clientId} ref={first} type="text" spellCheck={false} value={clientId} onChange={(e) => change({ clientId: e.target.value })} />
        <label htmlFor={ids.secret}>{tr('Secret client :')}</label>
        <SecretInput id={ids.secret} value={fields.secret} onChange={(secret) => change({ secret })} />
        <ConnectorActions save={save} onSave={setSave}>
          <ConnectButton listing={orgs.listing || forms.listing} disabled={!helloassoCanConnect(fields)} onClick={() => void connect()} />
        </ConnectorActions>
        {orgs.rows !== null && orgs.rows.length > 0 ? (
          <>
            <label htmlFor={ids.org}>{tr('Organisation :')}</label>
            <select id={ids.org} className="field connector-select" value={org} onChange={(e) => void listForms(e.target.value)}>
              <option value="">{tr('(choisir)')}</option>
              {orgs.rows.map((o) => (
                <option key={o.slug} value={o.slug}>
                  {o.name || o.slug}
                </option>
              ))}
            </select>
          </>
        ) : null}
      </div>
      <ListError error={orgs.error ?? forms.error} />
      {forms.rows !== null && forms.rows.length === 0 ? <p className="import-hint">{tr('Aucun formulaire pour cette organisation.')}</p> : null}
      {forms.rows !== null && forms.rows.length > 0 ? (
        <PickList
          label={tr('Formulaire')}
          headings={[tr('Formulaire'), tr('Type')]}
          rows={forms.rows}
          keyOf={formKey}
          cells={(f) => [f.title || f.slug, helloassoTypeLabel(f.formType)]}
          chosen={forms.pickedKey}
          onChoose={forms.pick}
          onRead={(f) => {
            forms.pick(f);
            readNow(loaderOf(f));
          }}
        />
      ) : null}
      <p className="connector-help">
        {tr(
          "Le client API se crée dans HelloAsso, Mon compte puis Intégrations et API. Une ligne par inscription qui a un numéro de téléphone, pris dans une question du formulaire (« Portable », « Mobile » d'abord, puis « Téléphone ») ; avec le nom de l'inscrit, l'adresse du payeur et les champs du formulaire. Une inscription sans numéro est écartée.",
        )}
      </p>
      {busy ? <p className="connector-busy">{tr('Lecture des inscriptions HelloAsso…')}</p> : null}
    </ConnectorFrame>
  );
}
