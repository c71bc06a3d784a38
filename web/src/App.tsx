// The root: restores the stored session, then shows the sign-in screen or the main shell, both rebuilt in
// the page language.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, insideApp } from './foundation/bridge';
import { legacyStatus } from './foundation/bridge/operations';
import { signInConfig } from './foundation/constants';
import { setAccountZone } from './foundation/format/dates';
import { tr, useLanguage } from './foundation/i18n';
import { AppShell } from './shell/AppShell';
import { LegacyNotice, legacyNoticeDrawn } from './shell/LegacyNotice';
import { SignInScreen } from './shell/SignInScreen';
import { restoreSession, sessionFromProfile, signOut, type Session, type UserProfile } from './shell/session';
import { Splash } from './shell/Splash';

export function App() {
  const language = useLanguage();
  const [config] = useState(signInConfig);
  const [session, setSession] = useState<Session | null>(null);
  const [restoring, setRestoring] = useState(insideApp);
  const [restoreError, setRestoreError] = useState<string | null>(null);
  const [autoStart, setAutoStart] = useState(false);
  const [noticeDue, setNoticeDue] = useState(false);
  const restoreRun = useRef(0);

  const restore = useCallback(async () => {
    if (!insideApp()) return;
    const run = ++restoreRun.current;
    setRestoring(true);
    setRestoreError(null);
    try {
      const profile = await restoreSession(config);
      if (run === restoreRun.current && profile) setSession(sessionFromProfile(profile));
    } catch (e) {
      if (run === restoreRun.current) setRestoreError(errorText(e));
    } finally {
      if (run === restoreRun.current) setRestoring(false);
    }
  }, [config]);

  useEffect(() => {
    let live = true;
    legacyStatus().then(
      (status) => {
        if (live && status?.notice) setNoticeDue(true);
      },
      () => {},
    );
    void restore();
    return () => {
      live = false;
      // A restore still in flight when the root goes must not set state afterwards.
      restoreRun.current += 1;
    };
  }, [restore]);

  const leave = useCallback(async (switchAccount: boolean) => {
    if (insideApp()) await signOut().catch(() => {});
    setSession(null);
    if (switchAccount && insideApp()) setAutoStart(true);
  }, []);

  const onLoggedIn = useCallback((profile: UserProfile) => {
    setRestoreError(null);
    setAutoStart(false);
    setSession(sessionFromProfile(profile));
  }, []);

  if (restoring) return <Splash text={tr('Ouverture de votre session…')} />;

  if (session) {
    setAccountZone(session.profile.timezone);
    return (
      <AppShell
        key={language}
        session={session}
        onLogout={() => void leave(false)}
        onSwitchAccount={() => void leave(true)}
      />
    );
  }

  return (
    <>
      {noticeDue && !legacyNoticeDrawn() ? (
        <LegacyNotice
          onToast={(text) => console.warn(text)}
          onClose={() => setNoticeDue(false)}
        />
      ) : null}
      <SignInScreen
        key={language}
        config={config}
        onLoggedIn={onLoggedIn}
        autoStart={autoStart}
        onAutoStarted={() => setAutoStart(false)}
        restoreError={restoreError}
        onRetryRestore={() => void restore()}
      />
    </>
  );
}
