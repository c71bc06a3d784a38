// One list job at a time: its busy label while it runs, the back end's progress record polled meanwhile, and
// its failure shown as a long toast. Polling waits for each answer before the next, so a slow answer never piles up.
import { useCallback, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { listsApi } from '../../foundation/bridge/operations';
import { useProgressRecord } from '../../widgets/useProgressRecord';
import { progressPeriod, type ListJob } from './model';

export function useListJob(onToast: (text: string, long?: boolean) => void) {
  const [busy, setBusy] = useState<string | null>(null);
  const job = useProgressRecord<ListJob>(busy, () => listsApi.progress(), progressPeriod);
  const running = useRef(false);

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
