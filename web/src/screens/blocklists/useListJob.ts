// One list job at a time: its busy label while it runs, the back end's progress record polled meanwhile, and
// its failure shown as a long toast. Polling waits for each answer before the next, so a slow answer never piles up.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { listsApi } from '../../foundation/bridge/operations';
import { progressPeriod, type ListJob } from './model';

export function useListJob(onToast: (text: string, long?: boolean) => void) {
  const [busy, setBusy] = useState<string | null>(null);
  const [job, setJob] = useState<ListJob | null>(null);
  const running = useRef(false);

  useEffect(() => {
    if (!busy) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      let record: ListJob | null = null;
      try {
        record = ((await listsApi.progress()) as ListJob | null) ?? null;
      } catch {
        record = null;
      }
      if (stopped) return;
      setJob(record);
      timer = setTimeout(() => void poll(), progressPeriod);
    };
    void poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
      setJob(null);
    };
  }, [busy]);

  const run = useCallback(
    async (label: string, action: () => Promise<void>) => {
      if (running.current) return;
      running.current = true;
      setBusy(label);
      try {
        await action();
      } catch (e) {
        onToast(errorText(e), true);
      } finally {
        running.current = false;
        setBusy(null);
      }
    },
    [onToast],
  );

  return { busy, job, run };
}
