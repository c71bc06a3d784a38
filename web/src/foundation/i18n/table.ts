// The English table, shared with the back end, keyed by the French text.
import table from '@i18n/en.json';

export const englishTable: Record<string, string> = table;
