// The Weezevent form: the API key, user and password, the account's events (the finished ones on request),
// and one event read as its participants. Stored secrets stay in the back end.
import { useEffect, useId, useMemo, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import { formatCalendarDate } from '../../foundation/format/dates';
import { tr } from '../../foundation/i18n';
import { ConnectButton, ConnectorActions, ConnectorFrame, ListError, PickList, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { SecretInput } from './SecretInput';
import { emptyWeezevent, secretArg, weezeventCanConnect, weezeventFromSaved } from './serviceForms';
import { useConnectorForm, useListing } from './useConnectorForm';

interface WeezeventEvent {
  id: string;
  name: string;
  participants: string;
  status: string;
  start: string;
}

export function WeezeventForm({ busy, offer, readNow }: ConnectorFormProps) {
  const ids = { apiKey: useId(), user: useId(), password: useId() };
  const { fields, change, save, setSave, first } = useConnectorForm('weezevent', emptyWeezevent, weezeventFromSaved);
  const events = useListing<WeezeventEvent>((e) => e.id);
  // The finished-events box comes with the first listing, failed or not: "no event in progress" asks for it.
  const [listedOnce, setListedOnce] = useState(false);

  const apiKey = secretArg(fields.apiKey);
  const password = secretArg(fields.password);

  const list = async (closed: boolean) => {
    setListedOnce(true);
    await events.list(() => docApi.weezeventEvents(apiKey, fields.user, password, closed, save));
  };

  const loaderOf = (event: WeezeventEvent): Loader => async () =>
    (await docApi.stageWeezevent(apiKey, fields.user, password, event)) as ImportPreview;
  const chosenEvent = events.picked;
  // loaderOf reads nothing but these.
  const loader = useMemo(() => (chosenEvent ? loaderOf(chosenEvent) : null), [chosenEvent, apiKey, fields.user, password]);
  useEffect(() => offer(loader), [loader, offer]);

  return (
    <ConnectorFrame heading="Weezevent" disabled={busy || events.listing}>
      <div className="connector-grid">
        <label htmlFor={ids.apiKey}>{tr("Clé d'API :")}</label>
        <SecretInput id={ids.apiKey} ref={first} value={fields.apiKey} onChange={(apiKey) => change({ apiKey })} />
        <label htmlFor={ids.user}>{tr('Utilisateur :')}</label>
        <input id={ids.user} type="text" spellCheck={false} value={fields.user} onChange={(e) => change({ user: e.target.value })} />
        <label htmlFor={ids.password}>{tr('Mot de passe :')}</label>
        <SecretInput id={ids.password} value={fields.password} onChange={(password) => change({ password })} />
        <ConnectorActions save={save} onSave={setSave}>
          <ConnectButton listing={events.listing} disabled={!weezeventCanConnect(fields)} onClick={() => void list(fields.withClosed)} />
        </ConnectorActions>
      </div>
      <ListError error={events.error} />
      {listedOnce ? (
        <label className="connector-check">
          <input
            type="checkbox"
            checked={fields.withClosed}
            onChange={(e) => {
              change({ withClosed: e.target.checked });
              void list(e.target.checked);
            }}
          />
          {tr('Afficher aussi les événements terminés')}
        </label>
      ) : null}
      {events.rows !== null ? (
        <PickList
          label={tr('Événement')}
          headings={[tr('Événement'), tr('Date'), tr('Participants'), tr('Ventes')]}
          rows={events.rows}
          keyOf={(e) => e.id}
          cells={(e) => [e.name, formatCalendarDate(e.start), e.participants, e.status]}
          chosen={events.pickedKey}
          onChoose={events.pick}
          onRead={(e) => {
            events.pick(e);
            readNow(loaderOf(e));
          }}
        />
      ) : null}
      <p className="connector-help">
        {tr("La clé d'API se demande à Weezevent (api.weezevent.com).")}{' '}
        {tr(
          'Une ligne par participant qui a un numéro de téléphone (celui du détenteur, ou une question « Portable » ou « Téléphone » du formulaire d\'achat) ; les billets supprimés et un second billet du même numéro sont écartés.',
        )}
      </p>
      {busy ? <p className="connector-busy">{tr('Lecture des participants Weezevent…')}</p> : null}
    </ConnectorFrame>
  );
}
