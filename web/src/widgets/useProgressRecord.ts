// A back end's progress record, read again and again while a long step runs. Each read waits for the answer before
// the next is asked, so a slow answer never piles up; a failed read counts as no record, and the record is dropped
// when the step ends.
import { useEffect, useRef, useState } from 'react';

// Reads while `running` is truthy, and from the start again whenever it changes.
export function useProgressRecord<T>(running: unknown, read: () => Promise<unknown>, period: number): T | null {
  const [record, setRecord] = useState<T | null>(null);
  const reader = useRef(read);
  reader.current = read;
  useEffect(() => {
    if (!running) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      let next: T | null;
      try {
        next = ((await reader.current()) as T | null) ?? null;
      } catch {
        next = null;
      }
      if (stopped) return;
      setRecord(next);
      timer = setTimeout(() => void poll(), period);
    };
    void poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
      setRecord(null);
    };
  }, [running, period]);
  return record;
}
