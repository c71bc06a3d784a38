// The object the host injects into the page before the page's scripts run.
export interface TolvixHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __TOLVIX_HOST__?: TolvixHost;
  }
}
