// The page's only way to the back end: the application commands and the host's events.
import type { TolvixHost } from './host';

const outsideText = "Cette fonction nécessite l'application Tolvix.";

function host(): TolvixHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__TOLVIX_HOST__;
}

export function insideApp(): boolean {
  return host() !== undefined;
}

// Always rejects with a plain text, never an Error, so callers can show it as it stands.
export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const h = host();
  if (!h) throw outsideText;
  try {
    return (await h.invoke(name, args)) as T;
  } catch (e) {
    throw typeof e === 'string' ? e : String(e);
  }
}

export function listenEvent(event: string, handler: (payload: unknown) => void): () => void {
  const h = host();
  return h ? h.listen(event, handler) : () => {};
}
