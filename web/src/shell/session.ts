// The session as the page holds it, and the sign-in commands the page starts, cancels and awaits.
import { insideApp, invokeCommand } from '../foundation/bridge';
import type { SignInConfig } from '../foundation/constants';
import { languageOf, setPageLanguage } from '../foundation/i18n';

export interface UserProfile {
  email: string;
  technicalId: string;
  onBehalfOf?: string | null;
  accountName?: string | null;
  timezone?: string | null;
  locale?: string | null;
  [key: string]: unknown;
}

export interface Session {
  profile: UserProfile;
}

export function signIn(config: SignInConfig): Promise<UserProfile> {
  return invokeCommand<UserProfile>('auth_login', { config });
}

export function cancelSignIn(): Promise<unknown> {
  return invokeCommand('auth_cancel');
}

export async function restoreSession(config: SignInConfig): Promise<UserProfile | null> {
  return (await invokeCommand<UserProfile | null>('auth_restore', { config })) ?? null;
}

export function signOut(): Promise<unknown> {
  return invokeCommand('auth_logout');
}

// The account's language wins over the one the page started with.
export function sessionFromProfile(profile: UserProfile): Session {
  if (typeof profile.locale === 'string' && profile.locale !== '') setPageLanguage(languageOf(profile.locale));
  return { profile };
}

export async function takeLaunchFiles(): Promise<string[]> {
  if (!insideApp()) return [];
  const files = await invokeCommand<unknown>('launch_take');
  return Array.isArray(files) ? files.filter((f): f is string => typeof f === 'string') : [];
}
