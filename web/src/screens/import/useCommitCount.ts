// The rows a running commit has gone through, read from the back end's progress record while the commit runs.
// Each poll waits for the answer before the next, so a slow answer never piles up; the record exists only for
// a large import, so a small one shows nothing.
import { useEffect, useState } from 'react';
import { docApi } from '../../foundation/bridge/operations';

export interface CommitCount {
  done: number;
  total: number;
}

export const commitPollPeriod = 300;

export function useCommitCount(committing: boolean): CommitCount | null {
  const [count, setCount] = useState<CommitCount | null>(null);
  useEffect(() => {
    if (!committing) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      let record: CommitCount | null;
      try {
        record = ((await docApi.importProgress()) as CommitCount | null) ?? null;
      } catch {
        record = null;
      }
      if (stopped) return;
      setCount(record);
      timer = setTimeout(() => void poll(), commitPollPeriod);
    };
    void poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
      setCount(null);
    };
  }, [committing]);
  return count;
}
