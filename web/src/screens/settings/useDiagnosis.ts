// The network diagnosis of the proxy being edited.
//
// Invariants: `latest` numbers the requests and only the answer of the latest one is ever shown; an answer is
// shown only while the proxy still is the one it tested, else the user is told the settings changed; any change
// of the proxy clears the results and the "copied" mark, and a request for older settings does not keep a new
// one from starting.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { runNetworkDiagnosis } from '../../foundation/bridge/operations';
import type { CheckRow } from '../../foundation/bridge/records';
import { handFocusTo } from '../../foundation/dialogs';
import { focusKeys } from '../../shell/registry';
import { proxyKey, type ProxyRecord } from './model';

export interface Diagnosis {
  // A request for the settings as they now stand is under way.
  running: boolean;
  rows: CheckRow[] | null;
  error: string | null;
  // The answer that came back tested settings the user has changed since.
  outdated: boolean;
  copied: boolean;
  run: () => void;
  setCopied: (copied: boolean) => void;
  setError: (error: string | null) => void;
}

export function useDiagnosis(proxy: ProxyRecord): Diagnosis {
  const [pending, setPending] = useState<string | null>(null);
  const [rows, setRows] = useState<CheckRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [outdated, setOutdated] = useState(false);
  const [copied, setCopied] = useState(false);
  const latest = useRef(0);
  const key = proxyKey(proxy);
  const current = useRef({ key, proxy });
  current.current = { key, proxy };

  useEffect(() => {
    setRows(null);
    setCopied(false);
    setOutdated(false);
  }, [key]);

  const run = () => {
    const request = ++latest.current;
    const tested = current.current.key;
    setPending(tested);
    setError(null);
    setRows(null);
    setOutdated(false);
    setCopied(false);
    // Its button is disabled while it runs, which drops the focus: what the answer shows takes it.
    runNetworkDiagnosis({ ...current.current.proxy }).then(
      (answer) => {
        if (request !== latest.current) return;
        handFocusTo(focusKeys.diagnosis);
        setPending(null);
        if (tested !== current.current.key) setOutdated(true);
        else setRows(answer);
      },
      (failure) => {
        if (request !== latest.current) return;
        handFocusTo(focusKeys.diagnosis);
        setPending(null);
        if (tested !== current.current.key) setOutdated(true);
        else setError(errorText(failure));
      },
    );
  };

  return { running: pending === key, rows, error, outdated, copied, run, setCopied, setError };
}
