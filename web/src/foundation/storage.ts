// The page's local storage. Storage may be refused or full: every access falls back to the default.

export const storageKeys = {
  oauth: 'tolvix.oauth',
  locale: 'tolvix.locale',
  notes: (technicalId: string) => `tol.notes.${technicalId}`,
  notesSeen: (technicalId: string) => `tol.notes.seen.${technicalId}`,
  exportChoices: 'tol.export',
  recentEmojis: 'tolvix.recentEmojis',
  testNumbers: (accountKey: string) => `tol.testNumbers.${accountKey}`,
} as const;

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or refused storage only loses a convenience.
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing depends on the removal.
  }
}

function readJson(key: string): unknown {
  const text = readStorage(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readJsonArray(key: string): unknown[] {
  const value = readJson(key);
  return Array.isArray(value) ? value : [];
}

// The stored keys over the defaults; anything that is not a plain object reads as the defaults.
export function readJsonObject<T extends object>(key: string, defaults: T): T {
  const value = readJson(key);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { ...defaults };
  return { ...defaults, ...(value as Partial<T>) };
}

export function writeJson(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeStorage(key, text);
}

export interface ExportChoices {
  format: 'csv' | 'xlsx';
  separator: string;
  encoding: 'utf8Bom' | 'utf8' | 'windows1252';
  country: boolean;
  state: boolean;
  highlight: boolean;
  sent: boolean;
}

export const exportDefaults: ExportChoices = Object.freeze({
  format: 'csv',
  separator: ';',
  encoding: 'utf8Bom',
  country: false,
  state: false,
  highlight: false,
  sent: false,
});
