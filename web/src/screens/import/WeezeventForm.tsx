// The Weezevent form: the API key, user and password, the account's events (the finished ones on request),
// and one event read as its participants. Stored secrets stay in the back end.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import { formatCalendarDate } from '../../foundation/format/dates';
import { tr } from '../../foundation/i18n';
import { ConnectButton, ConnectorFrame, PickList, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import { savedFlag, savedText, secretArg, secretKept, weezeventCanConnect } from './fixedServiceForms';

interface WeezeventEvent {
  id: string;
  name: string;
  participants: string;
  status: string;
  start: string;
}

export function WeezeventForm({ busy, offer, readNow }: ConnectorFormProps) {
  const ids = { apiKey: useId(), user: useId(), password: useId() };
  const [fields, setFields] = useState({ apiKey: '', user: '', password: '', apiKeySaved: false, passwordSaved: false });
  const [withClosed, setWithClosed] = useState(false);
  const [save, setSave] = useState(false);
  const [listing, setListing] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [events, setEvents] = useState<WeezeventEvent[] | null>(null);
  // The finished-events box comes with the first listing, failed or not: "no event in progress" asks for it.
  const [listedOnce, setListedOnce] = useState(false);
  const [chosen, setChosen] = useState<string | null>(null);
  const first = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    first.current?.focus();
    docApi
      .connectorSaved('weezevent')
      .then((saved) => {
        if (!live || !saved) return;
        setFields({
          apiKey: '',
          user: savedText(saved, 'user'),
          password: '',
          apiKeySaved: secretKept(saved, 'apiKey'),
          passwordSaved: secretKept(saved, 'password'),
        });
        setWithClosed(savedFlag(saved, 'withClosed', false));
        setSave(true);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const apiKey = secretArg(fields.apiKey, fields.apiKeySaved);
  const password = secretArg(fields.password, fields.passwordSaved);

  const list = async (closed: boolean) => {
    setListedOnce(true);
    setListing(true);
    setListError(null);
    setEvents(null);
    setChosen(null);
    try {
      const answer = await docApi.weezeventEvents(apiKey, fields.user, password, closed, save);
      setEvents(Array.isArray(answer) ? (answer as WeezeventEvent[]) : []);
    } catch (e) {
      setListError(errorText(e));
    } finally {
      setListing(false);
    }
  };

  const loaderOf = (event: WeezeventEvent): Loader => async () =>
    (await docApi.stageWeezevent(apiKey, fields.user, password, event)) as ImportPreview;
  const chosenEvent = events?.find((e) => e.id === chosen) ?? null;
  const loader = useMemo<Loader | null>(() => {
    if (!chosenEvent) return null;
    return async () => (await docApi.stageWeezevent(apiKey, fields.user, password, chosenEvent)) as ImportPreview;
  }, [chosenEvent, apiKey, fields.user, password]);
  useEffect(() => offer(loader), [loader, offer]);

  const hint = (kept: boolean, typed: string) => (kept && typed === '' ? tr('(enregistré : laissez vide pour le garder)') : undefined);
  const keyHint = hint(fields.apiKeySaved, fields.apiKey);
  const passwordHint = hint(fields.passwordSaved, fields.password);
  return (
    <ConnectorFrame heading="Weezevent" disabled={busy || listing}>
      <div className="connector-grid">
        <label htmlFor={ids.apiKey}>{tr("Clé d'API :")}</label>
        <input
          id={ids.apiKey}
          ref={first}
          type="password"
          spellCheck={false}
          autoComplete="off"
          placeholder={keyHint}
          title={keyHint}
          value={fields.apiKey}
          onChange={(e) => setFields((f) => ({ ...f, apiKey: e.target.value }))}
        />
        <label htmlFor={ids.user}>{tr('Utilisateur :')}</label>
        <input id={ids.user} type="text" spellCheck={false} value={fields.user} onChange={(e) => setFields((f) => ({ ...f, user: e.target.value }))} />
        <label htmlFor={ids.password}>{tr('Mot de passe :')}</label>
        <input
          id={ids.password}
          type="password"
          spellCheck={false}
          autoComplete="off"
          placeholder={passwordHint}
          title={passwordHint}
          value={fields.password}
          onChange={(e) => setFields((f) => ({ ...f, password: e.target.value }))}
        />
        <span />
        <span className="connector-actions">
          <label className="connector-check">
            <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
            {tr('Enregistrer ces informations')}
          </label>
          <ConnectButton listing={listing} disabled={!weezeventCanConnect(fields)} onClick={() => void list(withClosed)} />
        </span>
      </div>
      {listError ? (
        <div className="alert connector-error" role="alert">
          {listError}
        </div>
      ) : null}
      {listedOnce ? (
        <label className="connector-check">
          <input
            type="checkbox"
            checked={withClosed}
            onChange={(e) => {
              setWithClosed(e.target.checked);
              void list(e.target.checked);
            }}
          />
          {tr('Afficher aussi les événements terminés')}
        </label>
      ) : null}
      {events !== null ? (
        <PickList
          label={tr('Événement')}
          headings={[tr('Événement'), tr('Date'), tr('Participants'), tr('Ventes')]}
          rows={events}
          keyOf={(e) => e.id}
          cells={(e) => [e.name, formatCalendarDate(e.start), e.participants, e.status]}
          chosen={chosen}
          onChoose={(e) => setChosen(e.id)}
          onRead={(e) => {
            setChosen(e.id);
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
