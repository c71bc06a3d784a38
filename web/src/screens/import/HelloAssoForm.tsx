// The HelloAsso form: the API client's identifier and secret, the organisations it reaches, then the forms of
// the chosen one; a form is read as its registrations. A stored secret stays in the back end.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import { tr } from '../../foundation/i18n';
import { ConnectButton, ConnectorFrame, PickList, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { helloassoCanConnect, helloassoTypeLabel, savedText, secretArg, secretKept } from './fixedServiceForms';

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
  const [clientId, setClientId] = useState('');
  const [secret, setSecret] = useState('');
  const [secretSaved, setSecretSaved] = useState(false);
  const [save, setSave] = useState(false);
  const [listing, setListing] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [orgs, setOrgs] = useState<Organization[] | null>(null);
  const [org, setOrg] = useState('');
  const [forms, setForms] = useState<HelloForm[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const first = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    first.current?.focus();
    docApi
      .connectorSaved('helloasso')
      .then((saved) => {
        if (!live || !saved) return;
        setClientId(savedText(saved, 'clientId'));
        setSecretSaved(secretKept(saved, 'secret'));
        setSave(true);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const sentSecret = secretArg(secret, secretSaved);

  const listForms = async (slug: string) => {
    setOrg(slug);
    setForms(null);
    setChosen(null);
    setListError(null);
    if (slug === '') return;
    setListing(true);
    try {
      const answer = await docApi.helloassoForms(clientId, sentSecret, slug);
      setForms(Array.isArray(answer) ? (answer as HelloForm[]) : []);
    } catch (e) {
      setListError(errorText(e));
    } finally {
      setListing(false);
    }
  };

  const connect = async () => {
    setListing(true);
    setListError(null);
    setOrgs(null);
    setOrg('');
    setForms(null);
    setChosen(null);
    let listed: Organization[] = [];
    try {
      const answer = await docApi.helloassoOrganizations(clientId, sentSecret, save);
      listed = Array.isArray(answer) ? (answer as Organization[]) : [];
      setOrgs(listed);
    } catch (e) {
      setListError(errorText(e));
    } finally {
      setListing(false);
    }
    if (listed.length === 1) await listForms(listed[0].slug);
  };

  const loaderOf = (form: HelloForm): Loader => async () =>
    (await docApi.stageHelloAsso(clientId, sentSecret, org, form)) as ImportPreview;
  const chosenForm = forms?.find((f) => formKey(f) === chosen) ?? null;
  const loader = useMemo<Loader | null>(() => {
    if (!chosenForm) return null;
    return async () => (await docApi.stageHelloAsso(clientId, sentSecret, org, chosenForm)) as ImportPreview;
  }, [chosenForm, clientId, sentSecret, org]);
  useEffect(() => offer(loader), [loader, offer]);

  const secretHint = secretSaved && secret === '' ? tr('(enregistré : laissez vide pour le garder)') : undefined;
  return (
    <ConnectorFrame heading="HelloAsso" disabled={busy || listing}>
      <div className="connector-grid">
        <label htmlFor={ids.clientId}>{tr('Identifiant client (client ID) :')}</label>
        <input id={ids.clientId} ref={first} type="text" spellCheck={false} value={clientId} onChange={(e) => setClientId(e.target.value)} />
        <label htmlFor={ids.secret}>{tr('Secret client :')}</label>
        <input
          id={ids.secret}
          type="password"
          spellCheck={false}
          autoComplete="off"
          placeholder={secretHint}
          title={secretHint}
          value={secret}
          onChange={(e) => setSecret(e.target.value)}
        />
        <span />
        <span className="connector-actions">
          <label className="connector-check">
            <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
            {tr('Enregistrer ces informations')}
          </label>
          <ConnectButton listing={listing} disabled={!helloassoCanConnect(clientId, secret, secretSaved)} onClick={() => void connect()} />
        </span>
        {orgs !== null && orgs.length > 0 ? (
          <>
            <label htmlFor={ids.org}>{tr('Organisation :')}</label>
            <select id={ids.org} className="connector-select" value={org} onChange={(e) => void listForms(e.target.value)}>
              <option value="">{tr('(choisir)')}</option>
              {orgs.map((o) => (
                <option key={o.slug} value={o.slug}>
                  {o.name || o.slug}
                </option>
              ))}
            </select>
          </>
        ) : null}
      </div>
      {listError ? (
        <div className="alert connector-error" role="alert">
          {listError}
        </div>
      ) : null}
      {forms !== null && forms.length === 0 ? <p className="import-hint">{tr('Aucun formulaire pour cette organisation.')}</p> : null}
      {forms !== null && forms.length > 0 ? (
        <PickList
          label={tr('Formulaire')}
          headings={[tr('Formulaire'), tr('Type')]}
          rows={forms}
          keyOf={formKey}
          cells={(f) => [f.title || f.slug, helloassoTypeLabel(f.formType)]}
          chosen={chosen}
          onChoose={(f) => setChosen(formKey(f))}
          onRead={(f) => {
            setChosen(formKey(f));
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
