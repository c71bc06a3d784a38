// The page language: detected at start, changed at sign-in, and followed by subscribed components.
import { useSyncExternalStore } from 'react';
import { readStorage, storageKeys, writeStorage } from '../storage';

export type PageLanguage = 'fr' | 'en';

// en, en-GB and EN_us are English; every other language falls back to French.
export function languageOf(tag: string): PageLanguage {
  return /^en(-|$)/i.test(tag.replace('_', '-')) ? 'en' : 'fr';
}

function detect(): PageLanguage {
  const stored = readStorage(storageKeys.locale);
  if (stored === 'fr' || stored === 'en') return stored;
  return languageOf(typeof navigator === 'undefined' ? '' : (navigator.language ?? ''));
}

let current: PageLanguage = detect();
let changeCallback: ((language: PageLanguage) => void) | null = null;
const subscribers = new Set<() => void>();

export function pageLanguage(): PageLanguage {
  return current;
}

export function pageLocale(): 'en-US' | 'fr-FR' {
  return current === 'en' ? 'en-US' : 'fr-FR';
}

// The one callback that tells the back end; it hears the current language at once.
export function setLanguageCallback(callback: (language: PageLanguage) => void): void {
  changeCallback = callback;
  callback(current);
}

export function setPageLanguage(language: PageLanguage): void {
  writeStorage(storageKeys.locale, language);
  if (language === current) return;
  current = language;
  changeCallback?.(language);
  for (const notify of [...subscribers]) notify();
}

export function subscribeLanguage(listener: () => void): () => void {
  subscribers.add(listener);
  return () => {
    subscribers.delete(listener);
  };
}

export function useLanguage(): PageLanguage {
  return useSyncExternalStore(subscribeLanguage, pageLanguage, pageLanguage);
}
