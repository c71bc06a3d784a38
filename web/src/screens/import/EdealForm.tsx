// The E-deal form: the API's access address and security token, "Connexion" to list the populations of
// persons (which saves or forgets the settings), then a searchable pick list of them.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import { formatNumber } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { ConnectButton, ConnectorFrame, PickList, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { SecretInput } from './SecretInput';
import { edealCanList, edealFromSaved, emptyEdeal, matchingPopulations, secretArg, type EdealFields, type Population } from './serviceForms';

function edealLoader(fields: EdealFields, population: Population | null): Loader | null {
  if (!population) return null;
  const token = secretArg(fields.token);
  return async () => (await docApi.stageEdeal(fields.url, token, population.id, population.name)) as ImportPreview;
}

export function EdealForm({ busy, offer, readNow }: ConnectorFormProps) {
  const ids = { url: useId(), token: useId() };
  const [fields, setFields] = useState<EdealFields>(emptyEdeal);
  const [save, setSave] = useState(false);
  const [listing, setListing] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [populations, setPopulations] = useState<Population[] | null>(null);
  const [chosen, setChosen] = useState<Population | null>(null);
  const [search, setSearch] = useState('');
  const first = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    first.current?.focus();
    docApi
      .connectorSaved('edeal')
      .then((saved) => {
        if (!live) return;
        const filled = edealFromSaved(saved);
        setFields(filled.fields);
        setSave(filled.save);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const list = async () => {
    setListing(true);
    setListError(null);
    setPopulations(null);
    setChosen(null);
    try {
      const answer = await docApi.edealPopulations(fields.url, secretArg(fields.token), save);
      setPopulations(Array.isArray(answer) ? (answer as Population[]) : []);
    } catch (e) {
      setListError(errorText(e));
    } finally {
      setListing(false);
    }
  };

  const loader = useMemo(() => edealLoader(fields, chosen), [fields, chosen]);
  useEffect(() => offer(loader), [loader, offer]);
  const shown = populations ? matchingPopulations(populations, search) : [];

  return (
    <ConnectorFrame heading="E-deal" disabled={busy || listing}>
      <div className="connector-grid">
        <label htmlFor={ids.url}>{tr("Adresse d'accès à l'API :")}</label>
        <input
          id={ids.url}
          ref={first}
          type="text"
          spellCheck={false}
          placeholder="https://…"
          value={fields.url}
          onChange={(e) => setFields((f) => ({ ...f, url: e.target.value }))}
        />
        <label htmlFor={ids.token}>{tr('Jeton de sécurité :')}</label>
        <SecretInput id={ids.token} value={fields.token} onChange={(token) => setFields((f) => ({ ...f, token }))} />
        <span />
        <span className="connector-actions">
          <label className="connector-check">
            <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
            {tr('Enregistrer ces informations')}
          </label>
          <ConnectButton listing={listing} disabled={!edealCanList(fields)} onClick={() => void list()} />
        </span>
      </div>
      {listError ? (
        <div className="alert connector-error" role="alert">
          {listError}
        </div>
      ) : null}
      {populations !== null ? (
        <>
          <input
            className="connector-search"
            type="search"
            spellCheck={false}
            aria-label={tr('Rechercher une population…')}
            placeholder={tr('Rechercher une population…')}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <PickList
            label={tr('Population ({n})', { n: formatNumber(populations.length) })}
            headings={[tr('Population ({n})', { n: formatNumber(populations.length) })]}
            rows={shown}
            keyOf={(p) => p.id}
            cells={(p) => [p.name]}
            chosen={chosen?.id ?? null}
            onChoose={(p) => setChosen(p)}
            onRead={(p) => {
              setChosen(p);
              const read = edealLoader(fields, p);
              if (read) readNow(read);
            }}
          />
        </>
      ) : null}
      <p className="connector-help">
        {tr(
          "Une ligne par personne qui a un numéro de téléphone (le mobile d'abord, à défaut le téléphone) ; une personne sans numéro est écartée. La lecture d'une grande population peut prendre un moment.",
        )}
      </p>
    </ConnectorFrame>
  );
}
