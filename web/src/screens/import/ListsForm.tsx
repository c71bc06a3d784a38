// The account's own contact lists: listed at once, one chosen, its contacts read by the back end.
import { useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import { formatNumber } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { Spinner } from '../../widgets/Spinner';
import { ConnectorFrame, PickList, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';

interface AccountList {
  ListId: number;
  ListName: string;
  NbContacts: number | null;
}

export function ListsForm({ busy, offer, readNow }: ConnectorFormProps) {
  const [lists, setLists] = useState<AccountList[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    docApi
      .apiLists()
      .then((answer) => live && setLists(Array.isArray(answer) ? (answer as AccountList[]) : []))
      .catch((e: unknown) => live && setFailure(errorText(e)));
    return () => {
      live = false;
    };
  }, []);

  const loaderOf = (id: number): Loader => async () => (await docApi.stageList(id)) as ImportPreview;
  useEffect(() => offer(chosen === null ? null : loaderOf(chosen)), [chosen, offer]);

  return (
    <ConnectorFrame heading={tr('Choisissez une liste')} disabled={busy}>
      {failure ? (
        <p className="alert warn" role="alert">
          {failure}
        </p>
      ) : lists === null ? (
        <p className="connector-busy">
          <Spinner size={12} /> {tr('Lecture de vos listes…')}
        </p>
      ) : lists.length === 0 ? (
        <p className="import-hint">{tr('Aucune liste de contacts sur ce compte.')}</p>
      ) : (
        <PickList
          label={tr('Choisissez une liste')}
          headings={[tr('Liste'), tr('Contacts avec un numéro')]}
          rows={lists}
          keyOf={(l) => String(l.ListId)}
          cells={(l) => [l.ListName, l.NbContacts === null || l.NbContacts === undefined ? '–' : formatNumber(l.NbContacts)]}
          chosen={chosen === null ? null : String(chosen)}
          onChoose={(l) => setChosen(l.ListId)}
          onRead={(l) => {
            setChosen(l.ListId);
            readNow(loaderOf(l.ListId));
          }}
        />
      )}
      <p className="connector-help">
        {tr(
          "Les contacts sont copiés dans cette campagne : la liste du compte n'est pas modifiée. Les désabonnés (STOP) et les numéros en échec (NPAI) sont déjà écartés.",
        )}
      </p>
    </ConnectorFrame>
  );
}
