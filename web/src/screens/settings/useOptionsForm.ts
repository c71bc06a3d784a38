// What both settings dialogs do with the settings: load them afresh on opening, keep the user's copy and typed
// proxy password, and save them once at a time; a failed save leaves every edit in place.
import { useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { loadOptions, saveOptions, type AppOptions, type OptionsState } from '../../foundation/settings';
import { passwordToSend, proxyOf, type ProxyRecord } from './model';

export interface OptionsForm {
  loaded: OptionsState | null;
  loadError: string | null;
  edited: AppOptions | null;
  edit: (change: Partial<AppOptions>) => void;
  proxy: ProxyRecord | null;
  setProxy: (proxy: ProxyRecord) => void;
  password: string | null;
  setPassword: (password: string | null) => void;
  saving: boolean;
  error: string | null;
  // Saves the record, answers whether it was stored.
  save: () => Promise<boolean>;
}

export function useOptionsForm(): OptionsForm {
  const [loaded, setLoaded] = useState<OptionsState | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [edited, setEdited] = useState<AppOptions | null>(null);
  const [password, setPassword] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    loadOptions(true).then(
      (state) => {
        if (!live) return;
        setLoaded(state);
        setEdited({ ...state.options, proxy: { ...proxyOf(state.options) } });
      },
      (failure) => live && setLoadError(errorText(failure)),
    );
    return () => {
      live = false;
    };
  }, []);

  const edit = (change: Partial<AppOptions>) => setEdited((e) => (e ? { ...e, ...change } : e));
  const proxy = edited ? proxyOf(edited) : null;

  const save = async () => {
    if (!loaded || !edited || saving) return false;
    setSaving(true);
    setError(null);
    try {
      await saveOptions(edited, passwordToSend(proxyOf(edited), password, loaded.hasProxyPassword));
      return true;
    } catch (failure) {
      setError(errorText(failure));
      setSaving(false);
      return false;
    }
  };

  return {
    loaded,
    loadError,
    edited,
    edit,
    proxy,
    setProxy: (p) => edit({ proxy: { ...p } }),
    password,
    setPassword,
    saving,
    error,
    save,
  };
}
