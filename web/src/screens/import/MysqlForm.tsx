// The MySQL form: the server and account, the listing of the database's tables and views, then one table or one
// read-only query. A saved password is never in the page: its field stays empty, says that one is kept, and an
// untouched field lets the back end use it.
import { useEffect, useId, useMemo, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';
import { formatNumber } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { ConnectButton, ConnectorActions, ConnectorFrame, ListError, PickList, type ConnectorFormProps, type Loader } from './ConnectorFrame';
import type { ImportPreview } from './model';
import {
  canListTables,
  emptyMysqlFields,
  mysqlConnection,
  mysqlFieldsFromSaved,
  mysqlReadArgs,
  portDigits,
  type MysqlFields,
} from './mysqlForm';
import { SecretInput } from './SecretInput';
import { useConnectorForm, useListing } from './useConnectorForm';

interface TableEntry {
  name: string;
  kind: string;
}

// The read of the moment: the chosen table or the typed query, once the tables were listed.
function mysqlLoader(fields: MysqlFields, listed: boolean, useQuery: boolean, query: string, table: string | null): Loader | null {
  if (!listed) return null;
  const args = mysqlReadArgs(useQuery, query, table);
  if (!args) return null;
  const connection = mysqlConnection(fields);
  return async () => (await docApi.stageMysql(connection, args.table, args.query)) as ImportPreview;
}

function kindLabel(kind: string): string {
  if (kind === 'vue') return tr('vue');
  if (kind === 'table') return tr('table');
  return kind;
}

export function MysqlForm({ busy, offer, readNow }: ConnectorFormProps) {
  const ids = { host: useId(), database: useId(), user: useId(), password: useId() };
  const { fields, setFields, save, setSave, first } = useConnectorForm('mysql', emptyMysqlFields, mysqlFieldsFromSaved);
  const tables = useListing<TableEntry>((t) => t.name);
  const [useQuery, setUseQuery] = useState(false);
  const [query, setQuery] = useState('');

  // Any change of the connection drops what was listed for the one before; the query stays.
  const change = (patch: Partial<MysqlFields>) => {
    setFields((f) => ({ ...f, ...patch }));
    tables.drop();
  };

  const listed = tables.rows !== null;
  const chosen = tables.pickedKey;
  const loader = useMemo(() => mysqlLoader(fields, listed, useQuery, query, chosen), [fields, listed, useQuery, query, chosen]);
  useEffect(() => offer(loader), [loader, offer]);

  return (
    <ConnectorFrame heading="MySQL" disabled={busy || tables.listing}>
      <div className="connector-grid">
        <label htmlFor={ids.host}>{tr('Serveur :')}</label>
        <span className="connector-host">
          <input
            id={ids.host}
            ref={first}
            type="text"
            spellCheck={false}
            placeholder="mysql.exemple.fr"
            value={fields.host}
            onChange={(e) => change({ host: e.target.value })}
          />
          <input
            className="connector-port"
            type="text"
            inputMode="numeric"
            placeholder="3306"
            title={tr('Port')}
            aria-label={tr('Port')}
            value={fields.port}
            onChange={(e) => change({ port: portDigits(e.target.value) })}
          />
        </span>
        <label htmlFor={ids.database}>{tr('Base de données :')}</label>
        <input id={ids.database} type="text" spellCheck={false} value={fields.database} onChange={(e) => change({ database: e.target.value })} />
        <label htmlFor={ids.user}>{tr('Utilisateur :')}</label>
        <input id={ids.user} type="text" spellCheck={false} value={fields.user} onChange={(e) => change({ user: e.target.value })} />
        <label htmlFor={ids.password}>{tr('Mot de passe :')}</label>
        <SecretInput id={ids.password} value={fields.password} onChange={(password) => change({ password })} />
        <span />
        <label className="connector-check">
          <input type="checkbox" checked={fields.tls} onChange={(e) => change({ tls: e.target.checked })} />
          {tr('Connexion chiffrée (TLS)')}
        </label>
        <ConnectorActions save={save} onSave={setSave}>
          <ConnectButton
            listing={tables.listing}
            disabled={!canListTables(fields)}
            onClick={() => void tables.list(() => docApi.mysqlTables(mysqlConnection(fields), save))}
          />
        </ConnectorActions>
      </div>
      <ListError error={tables.error} />
      {tables.rows !== null ? (
        <>
          <label className="connector-check">
            <input type="checkbox" checked={useQuery} onChange={(e) => setUseQuery(e.target.checked)} />
            {tr("Utiliser une requête SQL plutôt qu'une table")}
          </label>
          {useQuery ? (
            <textarea
              className="connector-query"
              spellCheck={false}
              wrap="off"
              aria-label={tr("Utiliser une requête SQL plutôt qu'une table")}
              placeholder="SELECT portable, nom, prenom FROM clients WHERE actif = 1"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
          ) : (
            <PickList
              label={tr('Table ({n})', { n: formatNumber(tables.rows.length) })}
              headings={[tr('Table ({n})', { n: formatNumber(tables.rows.length) }), tr('Type')]}
              rows={tables.rows}
              keyOf={(t) => t.name}
              cells={(t) => [t.name, kindLabel(t.kind)]}
              chosen={chosen}
              onChoose={tables.pick}
              onRead={(t) => {
                tables.pick(t);
                const read = mysqlLoader(fields, true, false, query, t.name);
                if (read) readNow(read);
              }}
            />
          )}
        </>
      ) : null}
      <p className="connector-help">
        {tr(
          "Lecture seule : rien n'est jamais modifié dans la base. Une requête saisie doit être une lecture (SELECT…). La colonne du numéro se choisit à l'étape suivante.",
        )}
      </p>
      {busy ? <p className="connector-busy">{tr('Lecture des données MySQL…')}</p> : null}
    </ConnectorFrame>
  );
}
