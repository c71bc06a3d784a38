import { describe, expect, it } from 'vitest';
import { canListTables, emptyMysqlFields, mysqlConnection, mysqlFieldsFromSaved, mysqlReadArgs, portDigits } from './mysqlForm';

describe('MySQL form', () => {
  it('keeps only digits in the port and sends null for an empty or zero port', () => {
    expect(portDigits('33a0 6')).toBe('3306');
    expect(mysqlConnection({ ...emptyMysqlFields, port: '' }).port).toBeNull();
    expect(mysqlConnection({ ...emptyMysqlFields, port: '0' }).port).toBeNull();
    expect(mysqlConnection({ ...emptyMysqlFields, port: '3307' }).port).toBe(3307);
  });

  it('sends null for an untouched saved password and the typed one otherwise', () => {
    const saved = { ...emptyMysqlFields, password: { typed: '', saved: true } };
    expect(mysqlConnection(saved).password).toBeNull();
    expect(mysqlConnection({ ...saved, password: { typed: ' neuf ', saved: true } }).password).toBe(' neuf ');
    expect(mysqlConnection(emptyMysqlFields).password).toBe('');
  });

  it('fills from the saved record without ever receiving a password', () => {
    const { fields, save } = mysqlFieldsFromSaved({
      host: 'db.example',
      port: null,
      database: 'crm',
      user: 'lecture',
      tls: true,
      savedSecrets: ['password'],
    });
    expect(save).toBe(true);
    expect(fields).toEqual({ host: 'db.example', port: '3306', database: 'crm', user: 'lecture', password: { typed: '', saved: true }, tls: true });
    expect(mysqlFieldsFromSaved(null)).toEqual({ fields: emptyMysqlFields, save: false });
  });

  it('lists once server, base and user are given, and reads a table or a non-blank query', () => {
    expect(canListTables({ ...emptyMysqlFields, host: 'h', database: ' ', user: 'u' })).toBe(false);
    expect(canListTables({ ...emptyMysqlFields, host: 'h', database: 'd', user: 'u' })).toBe(true);
    expect(mysqlReadArgs(false, 'SELECT 1', null)).toBeNull();
    expect(mysqlReadArgs(false, 'SELECT 1', 'clients')).toEqual({ table: 'clients', query: null });
    expect(mysqlReadArgs(true, '  ', 'clients')).toBeNull();
    expect(mysqlReadArgs(true, 'SELECT 1', 'clients')).toEqual({ table: null, query: 'SELECT 1' });
  });
});
