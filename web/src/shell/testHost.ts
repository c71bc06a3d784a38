// For the page's tests: a host whose commands and document operations are answered by the test, whose
// events the test can send, and which records every call.
import { vi } from 'vitest';

type Answer = (args: Record<string, unknown>) => unknown;

export interface TestHost {
  calls: { name: string; args: Record<string, unknown> }[];
  ops: () => { cmd: string; args: Record<string, unknown> }[];
  emit: (event: string, payload?: unknown) => void;
  on: (name: string, answer: Answer) => void;
  op: (cmd: string, answer: Answer) => void;
}

// Unanswered names reject as the back end does for an operation it does not know.
export function installTestHost(commands: Record<string, Answer> = {}, operations: Record<string, Answer> = {}): TestHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: TestHost['calls'] = [];
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    if (name === 'doc_call') {
      const cmd = String(args.cmd);
      const answer = operations[cmd];
      if (!answer) throw `Opération inconnue : ${cmd}`;
      return answer((args.args as Record<string, unknown>) ?? {});
    }
    const answer = commands[name];
    if (!answer) throw `Command ${name} not found`;
    return answer(args);
  });
  // A stand-in for the host itself, like the bridge's own fake: it has to take the host's place.
  // eslint-disable-next-line no-restricted-syntax
  window.__TOLVIX_HOST__ = {
    invoke,
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  };
  return {
    calls,
    ops: () =>
      calls.filter((c) => c.name === 'doc_call').map((c) => ({ cmd: String(c.args.cmd), args: (c.args.args as Record<string, unknown>) ?? {} })),
    emit: (event, payload = null) => listeners.get(event)?.forEach((h) => h(payload)),
    on: (name, answer) => {
      commands[name] = answer;
    },
    op: (cmd, answer) => {
      operations[cmd] = answer;
    },
  };
}

export function removeTestHost(): void {
  // eslint-disable-next-line no-restricted-syntax
  delete window.__TOLVIX_HOST__;
}
