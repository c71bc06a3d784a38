// For the page's tests: a host object standing in for the application, so that code above the bridge
// can be tested through the real bridge without touching the host itself.
import { vi } from 'vitest';

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export function installFakeHost(invoke: Invoke) {
  const spy = vi.fn(invoke);
  window.__TOLVIX_HOST__ = { invoke: spy, listen: () => () => {} };
  return spy;
}

export function removeFakeHost(): void {
  delete window.__TOLVIX_HOST__;
}
