// The MySQL form's fields and rules: the connection record sent to the back end, the port field's digits, what
// the saved record fills in, and when a listing or a read may start. A stored password never comes to the page:
// the back end says only that one is kept, and an untouched password field sends null so that it uses it.

export interface MysqlFields {
  host: string;
  port: string;
  database: string;
  user: string;
  password: string;
  tls: boolean;
  // The back end keeps a password for these settings.
  passwordSaved: boolean;
}

// A type rather than an interface: the bridge takes it as a plain record of arguments.
export type MysqlConnection = {
  host: string;
  port: number | null;
  database: string;
  user: string;
  password: string | null;
  tls: boolean;
};

export const emptyMysqlFields: MysqlFields = {
  host: '',
  port: '3306',
  database: '',
  user: '',
  password: '',
  tls: false,
  passwordSaved: false,
};

export function portDigits(typed: string): string {
  return typed.replace(/[^0-9]/g, '');
}

export function mysqlConnection(f: MysqlFields): MysqlConnection {
  const port = Number(f.port);
  return {
    host: f.host,
    port: f.port === '' || port === 0 ? null : Math.min(port, 65535),
    database: f.database,
    user: f.user,
    password: f.password === '' && f.passwordSaved ? null : f.password,
    tls: f.tls,
  };
}

// The saved record and whether "Enregistrer ces informations" starts checked.
export function mysqlFieldsFromSaved(saved: Record<string, unknown> | null): { fields: MysqlFields; save: boolean } {
  if (!saved || typeof saved !== 'object') return { fields: emptyMysqlFields, save: false };
  const text = (key: string) => (typeof saved[key] === 'string' ? (saved[key] as string) : '');
  const secrets = Array.isArray(saved.savedSecrets) ? saved.savedSecrets : [];
  return {
    fields: {
      host: text('host'),
      port: typeof saved.port === 'number' && saved.port > 0 ? String(saved.port) : '3306',
      database: text('database'),
      user: text('user'),
      password: '',
      tls: saved.tls === true,
      passwordSaved: secrets.includes('password'),
    },
    save: true,
  };
}

export function canListTables(f: MysqlFields): boolean {
  return f.host.trim() !== '' && f.database.trim() !== '' && f.user.trim() !== '';
}

export function mysqlReadArgs(useQuery: boolean, query: string, table: string | null): { table: string | null; query: string | null } | null {
  if (useQuery) return query.trim() === '' ? null : { table: null, query };
  return table === null ? null : { table, query: null };
}
