// The account as the shell keeps it fresh: the user record (credit, company) every five minutes, on the window's
// focus and in a short burst after a sending; the blocklists' counts at start and every fifteen minutes, each
// synchronisation followed by the campaign's marks.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../foundation/bridge';
import { accountApi, listsApi } from '../foundation/bridge/operations';
import type { AccountUser, ListStatus } from '../foundation/bridge/records';
import { backEnd } from './registry';

export const userPeriod = 300_000;
export const blocklistPeriod = 900_000;
const afterSendDelays = [0, 5_000, 15_000, 45_000];

export interface AccountPolls {
  user: AccountUser | null;
  userError: string | null;
  blocklists: ListStatus[] | null;
  setBlocklists: (status: ListStatus[]) => void;
  refreshUser: () => void;
  // Refreshes the credit now and a few times after, until the balance moves.
  pollAfterSend: () => void;
}

export function useAccountPolls(accountKey: string, applyToCampaign: () => Promise<void>): AccountPolls {
  const [user, setUser] = useState<AccountUser | null>(null);
  const [userError, setUserError] = useState<string | null>(null);
  const [blocklists, setBlocklistState] = useState<ListStatus[] | null>(null);
  const userRef = useRef<AccountUser | null>(null);
  const blocklistsRef = useRef<ListStatus[] | null>(null);
  const sendTimers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const refreshUser = useCallback(() => {
    if (!backEnd.account) return;
    accountApi.user().then(
      (u) => {
        userRef.current = u;
        setUser(u);
        setUserError(null);
      },
      (e) => setUserError(errorText(e)),
    );
  }, []);

  const pollAfterSend = useCallback(() => {
    sendTimers.current.forEach(clearTimeout);
    const noted = userRef.current?.Credits;
    // Once the balance has moved the send is accounted for: later refreshes would only repeat it.
    sendTimers.current = afterSendDelays.map((delay, i) =>
      setTimeout(() => {
        if (i === 0 || userRef.current?.Credits === noted) refreshUser();
      }, delay),
    );
  }, [refreshUser]);

  // The status and the synchronisation are asked at once and may answer in either order: only the answer to
  // the latest request is shown, so a slow status never puts back the counts from before the sync.
  const asked = useRef(0);
  const shown = useRef(0);
  const showIfLatest = useCallback((request: number, status: ListStatus[]) => {
    if (request < shown.current) return;
    shown.current = request;
    blocklistsRef.current = status;
    setBlocklistState(status);
  }, []);
  const setBlocklists = useCallback((status: ListStatus[]) => showIfLatest(++asked.current, status), [showIfLatest]);

  const applyRef = useRef(applyToCampaign);
  applyRef.current = applyToCampaign;

  const refreshBlocklists = useCallback(async () => {
    const request = ++asked.current;
    try {
      const r = await listsApi.sync(accountKey, false);
      if (Array.isArray(r?.status)) showIfLatest(request, r.status);
    } catch (e) {
      const text = errorText(e);
      const known = blocklistsRef.current;
      if (known) showIfLatest(request, known.map((s) => ({ ...s, error: text })));
    }
    await applyRef.current();
  }, [accountKey, showIfLatest]);

  useEffect(() => {
    refreshUser();
    const timer = setInterval(refreshUser, userPeriod);
    window.addEventListener('focus', refreshUser);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', refreshUser);
      sendTimers.current.forEach(clearTimeout);
    };
  }, [refreshUser]);

  useEffect(() => {
    let live = true;
    const request = ++asked.current;
    listsApi.status(accountKey).then(
      (status) => {
        if (live && Array.isArray(status)) showIfLatest(request, status);
      },
      () => {},
    );
    void refreshBlocklists();
    const timer = setInterval(() => void refreshBlocklists(), blocklistPeriod);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [accountKey, refreshBlocklists, showIfLatest]);

  return { user, userError, blocklists, setBlocklists, refreshUser, pollAfterSend };
}
