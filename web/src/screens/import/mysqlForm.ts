// The MySQL form's fields and rules: the connection record sent to the back end, the port field's digits, what
// the saved record fills in, and when a listing or a read may start.
import { filledFrom, noSecret, savedSecret, savedText, secretArg, type Filled, type Saved, type Secret } from './serviceForms';

export interface MysqlFields {
  host: string;
  port: string;
  database: string;
  user: string;
  password: Secret;
  tls: boolean;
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
  password: noSecret,
  tls: false,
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
    password: secretArg(f.password),
    tls: f.tls,
  };
}

export function mysqlFieldsFromSaved(saved: Saved): Filled<MysqlFields> {
  return filledFrom(saved, emptyMysqlFields, (s) => ({
    host: savedText(s, 'host'),
    port: typeof s.port === 'number' && s.port > 0 ? String(s.port) : '3306',
    database: savedText(s, 'database'),
    user: savedText(s, 'user'),
    password: savedSecret(s, 'password'),
    tls: s.tls === true,
  }));
}

export function canListTables(f: MysqlFields): boolean {
  return f.host.trim() !== '' && f.database.trim() !== '' && f.user.trim() !== '';
}

export function mysqlReadArgs(useQuery: boolean, query: string, table: string | null): { table: string | null; query: string | null } | null {
  if (useQuery) return query.trim() === '' ? null : { table: null, query };
  return table === null ? null : { table, query: null };
}
