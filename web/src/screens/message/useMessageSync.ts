// The edited message and its way to the campaign.
//
// Invariants:
// - lastSent is the normalised message the campaign holds or is being given; a save sends only when the edited
//   message differs from it.
// - Saves run one after the other, each comparing when its turn comes, so a flush waits for a save in flight.
// - A refused save puts lastSent back to what the campaign still holds: the edit stays pending, the next save
//   retries it, and the flush rejects so that whoever waits on it (save, close, quit) stops.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import type { DocInfo, Message } from '../../foundation/bridge/records';
import type { ToastOptions } from '../../shell/registry';
import { normalizeMessage, sameMessage } from './message';

export const saveDelay = 400;

export interface MessageSync {
  edited: Message;
  customSender: boolean;
  change: (next: Partial<Message>, customSender?: boolean) => void;
  // Saves the pending change now; the promise rejects with the back end's text when it is refused.
  flush: () => Promise<void>;
  // The same, reporting a refusal in a toast instead of rejecting.
  saveNow: () => Promise<boolean>;
}

export function useMessageSync(
  message: Message,
  onInfo: (info: DocInfo) => void,
  onToast: (text: string, long?: boolean, options?: ToastOptions) => void,
): MessageSync {
  const [edited, setEdited] = useState(message);
  const [customSender, setCustomSender] = useState(message.sender !== null);
  const editedRef = useRef(edited);
  editedRef.current = edited;
  const lastSent = useRef(normalizeMessage(message));
  const queue = useRef<Promise<void>>(Promise.resolve());
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const outside = useRef({ onInfo, onToast });
  outside.current = { onInfo, onToast };

  const sendIfChanged = useCallback(async () => {
    const next = normalizeMessage(editedRef.current);
    const previous = lastSent.current;
    if (sameMessage(next, previous)) return;
    lastSent.current = next;
    try {
      outside.current.onInfo(await docApi.setMessage(next));
    } catch (e) {
      if (lastSent.current === next) lastSent.current = previous;
      throw errorText(e);
    }
  }, []);

  const flush = useCallback(() => {
    clearTimeout(timer.current);
    const run = queue.current.catch(() => {}).then(sendIfChanged);
    queue.current = run;
    return run;
  }, [sendIfChanged]);

  const saveNow = useCallback(
    () =>
      flush().then(
        () => true,
        (e: unknown) => {
          outside.current.onToast(errorText(e), true, { level: 'error' });
          return false;
        },
      ),
    [flush],
  );

  const change = useCallback((next: Partial<Message>, custom?: boolean) => {
    setEdited((m) => ({ ...m, ...next }));
    if (custom !== undefined) setCustomSender(custom);
  }, []);

  // Each change restarts the delay; an edit that comes back to what was sent needs no save.
  useEffect(() => {
    clearTimeout(timer.current);
    if (sameMessage(normalizeMessage(edited), lastSent.current)) return;
    timer.current = setTimeout(() => void saveNow(), saveDelay);
    return () => clearTimeout(timer.current);
  }, [edited, saveNow]);

  // Undo, redo or another screen changed the message; the editor's own save comes back equal.
  useEffect(() => {
    const incoming = normalizeMessage(message);
    if (sameMessage(incoming, lastSent.current)) return;
    lastSent.current = incoming;
    setEdited(message);
    setCustomSender(message.sender !== null);
  }, [message]);

  // Leaving the page saves what is pending.
  useEffect(() => () => void saveNow(), [saveNow]);

  return { edited, customSender, change, flush, saveNow };
}
