// The page's client of the application settings, with the copy it keeps between calls.
import { callOperation } from '../bridge';

export interface AppOptions {
  startup?: 'home' | 'new' | 'last' | string;
  campaignsFolder?: string;
  autoSaveOnSend?: boolean;
  anonymize?: unknown;
  diagnosticLog?: boolean;
  proxy?: Record<string, unknown>;
  checkUpdates?: boolean;
  defaultSenders?: Record<string, string>;
  [key: string]: unknown;
}

export interface OptionsState {
  options: AppOptions;
  hasProxyPassword: boolean;
  logDir: string | null;
}

let cache: OptionsState | null = null;

export async function loadOptions(force = false): Promise<OptionsState> {
  if (cache && !force) return cache;
  cache = await callOperation<OptionsState>('options_get');
  return cache;
}

export function cachedOptions(): AppOptions | null {
  return cache?.options ?? null;
}

// proxyPassword: null keeps the stored password, an empty text removes it, any other text replaces it.
export async function saveOptions(options: AppOptions, proxyPassword: string | null = null): Promise<OptionsState> {
  cache = await callOperation<OptionsState>('options_set', { options, proxyPassword });
  return cache;
}

export async function defaultSenderFor(accountKey: string): Promise<string | null> {
  try {
    const { options } = await loadOptions();
    const sender = options.defaultSenders?.[accountKey];
    return typeof sender === 'string' ? sender : null;
  } catch {
    return null;
  }
}

export async function setDefaultSender(accountKey: string, sender: string | null): Promise<OptionsState> {
  cache = await callOperation<OptionsState>('default_sender_set', { account: accountKey, sender });
  return cache;
}
