// The E-deal form: the API's access address and security token, "Connexion" to list the populations of
// persons (which saves or forgets the settings), then a searchable pick list of them.
import { useEffect, useId, useMemo, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import { formatNumber } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { ConnectButton, ConnectorActions, ConnectorFrame, ListError, PickList, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { SecretInput } from './SecretInput';
import { edealCanList, edealFromSaved, emptyEdeal, matchingPopulations, secretArg, type EdealFields, type Population } from './serviceForms';
import { useConnectorForm, useListing } from './useConnectorForm';

function edealLoader(fields: EdealFields, population: Population | null): Loader | null {
  if (!population) return null;
  const token = secretArg(fields.token);
  return async () => (await docApi.stageEdeal(fields.url, token, population.id, population.name)) as ImportPreview;
}

export function EdealForm({ busy, offer, readNow }: ConnectorFormProps) {
  const ids = { url: useId(), token: useId() };
  const { fields, change, save, setSave, first } = useConnectorForm('edeal', emptyEdeal, edealFromSaved);
  const populations = useListing<Population>((p) => p.id);
  const [search, setSearch] = useState('');

  const loader = useMemo(() => edealLoader(fields, populations.picked), [fields, populations.picked]);
  useEffect(() => offer(loader), [loader, offer]);
  const all = populations.rows;
  const shown = all ? matchingPopulations(all, search) : [];

  return (
    <ConnectorFrame heading="E-deal" disabled={busy || populations.listing}>
      <div className="connector-grid">
        <label htmlFor={ids.url}>{tr("Adresse d'accès à l'API :")}</label>
        <input
          id={ids.url}
          ref={first}
          type="text"
          spellCheck={false}
          placeholder="https://…"
          value={fields.url}
          onChange={(e) => change({ url: e.target.value })}
        />
        <label htmlFor={ids.token}>{tr('Jeton de sécurité :')}</label>
        <SecretInput id={ids.token} value={fields.token} onChange={(token) => change({ token })} />
        <ConnectorActions save={save} onSave={setSave}>
          <ConnectButton
            listing={populations.listing}
            disabled={!edealCanList(fields)}
            onClick={() => void populations.list(() => docApi.edealPopulations(fields.url, secretArg(fields.token), save))}
          />
        </ConnectorActions>
      </div>
      <ListError error={populations.error} />
      {all !== null ? (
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
            label={tr('Population ({n})', { n: formatNumber(all.length) })}
            headings={[tr('Population ({n})', { n: formatNumber(all.length) })]}
            rows={shown}
            keyOf={(p) => p.id}
            cells={(p) => [p.name]}
            chosen={populations.pickedKey}
            onChoose={populations.pick}
            onRead={(p) => {
              populations.pick(p);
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
