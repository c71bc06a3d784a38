// The page's only way to the back end: the application commands, the document operations and the host's events.
import { signInConfig } from '../constants';
import { markText, tr } from '../i18n';
import type { TolvixHost } from './host';
import type { OperationName } from './operationNames.generated';

const outsideText = markText("Cette fonction nécessite l'application Tolvix.");

function host(): TolvixHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__TOLVIX_HOST__;
}

export function insideApp(): boolean {
  return host() !== undefined;
}

// Always rejects with a plain text, never an Error, so callers can show it as it stands.
export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const h = host();
  if (!h) throw tr(outsideText);
  try {
    return (await h.invoke(name, args)) as T;
  } catch (e) {
    throw typeof e === 'string' ? e : String(e);
  }
}

// Every document operation goes through doc_call with the service address the page signs in with.
export async function callOperation<T = unknown>(cmd: OperationName, args: Record<string, unknown> = {}): Promise<T> {
  if (!insideApp()) throw tr(outsideText);
  return invokeCommand<T>('doc_call', { cmd, args, apiUrl: signInConfig().apiUrl });
}

export function listenEvent(event: string, handler: (payload: unknown) => void): () => void {
  const h = host();
  return h ? h.listen(event, handler) : () => {};
}

export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  return String(value);
}
