// The page's fixed values: version, build, the addresses it talks to and the campaign file kinds.
import logo from '../assets/logo-tolvix.svg';

export const appVersion = '8.0.1';
export const buildStamp = '20261129104649';

export interface SignInConfig {
  issuerUrl: string;
  clientId: string;
  redirectPort: number;
  apiUrl: string;
}

// The back end accepts only its own built-in account server and client identifier, so these must match it.
const signIn: SignInConfig = Object.freeze({
  issuerUrl: 'https://account.dravem.com',
  clientId: 'tolvix-desktop',
  redirectPort: 47822,
  apiUrl: 'https://api.dravem.com',
});

// A fresh copy each time, so that no caller can change what another one reads.
export function signInConfig(): SignInConfig {
  return { ...signIn };
}

// The updater's manifest, the third target of the network diagnosis.
export const updateManifestUrl = 'https://telechargement.dravem.com/desktop/tolvix/latest.json';
export const supportEmail = 'support@dravem.com';

export const campaignExtension = 'tolvix';
export const legacyExtensions: readonly string[] = ['sms', 'save'];
export const logoUrl: string = logo;
export const serverZone = 'Europe/Paris';

// The STOP mention's short number (France) and opt-out host (elsewhere), the ones the back end's sending appends.
export const stopShortNumber = '36180';
export const stopLinkHost = 'drvm.fr';
// The service's own short links, which the link shortening leaves as they are (the build's SHORT_LINK_HOST).
export const shortLinkHost = 'drvm.fr';
