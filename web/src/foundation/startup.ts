// What the page script does with the foundation before it mounts the root.
import { callOperation } from './bridge';
import { setLanguageCallback } from './i18n/language';
import { removeStorage, storageKeys } from './storage';

// A sign-in left half-way by an earlier run must not be resumed; the back end follows the page language.
export function startFoundation(): void {
  removeStorage(storageKeys.oauth);
  setLanguageCallback((locale) => {
    callOperation('i18n_set', { locale }).catch(() => {});
  });
}
