// The proxy panel: the mode, and for a manual proxy its address and credentials. The password field holds only
// what the user typed; a stored password is never shown, only said to exist.
import { useId } from 'react';
import { markText, tr } from '../../foundation/i18n';
import { readPort, type ProxyRecord } from './model';

export interface ProxySettingsProps {
  proxy: ProxyRecord;
  onChange: (proxy: ProxyRecord) => void;
  password: string | null;
  onPassword: (password: string | null) => void;
  hasPassword: boolean;
}

const modes = [
  { id: 'system', label: markText('Utiliser les réglages du système (recommandé)') },
  { id: 'direct', label: markText('Connexion directe, sans proxy') },
  { id: 'manual', label: markText('Proxy manuel') },
] as const;

export function ProxySettings({ proxy, onChange, password, onPassword, hasPassword }: ProxySettingsProps) {
  const id = useId();
  const set = (change: Partial<ProxyRecord>) => onChange({ ...proxy, ...change });
  return (
    <section className="settings-section" aria-labelledby={`${id}-title`}>
      <h3 id={`${id}-title`}>{tr('Proxy')}</h3>
      <p className="dialog-note">{tr("Utilisé pour toutes les connexions de l'application : votre compte Dravem, l'API Tolvix et les imports en ligne.")}</p>
      <div className="settings-choices" role="radiogroup" aria-label={tr('Proxy')}>
        {modes.map((m) => (
          <label key={m.id} className="radio-line">
            <input type="radio" name={`${id}-mode`} checked={proxy.mode === m.id} onChange={() => set({ mode: m.id })} />
            {tr(m.label)}
          </label>
        ))}
      </div>
      {proxy.mode === 'manual' ? (
        <div className="proxy-grid">
          <label htmlFor={`${id}-kind`}>{tr('Type')}</label>
          <select id={`${id}-kind`} value={proxy.kind} onChange={(e) => set({ kind: e.target.value })}>
            <option value="http">{tr('HTTP (HTTPS par tunnel)')}</option>
            <option value="socks5">SOCKS5</option>
          </select>
          <label htmlFor={`${id}-host`}>{tr('Serveur')}</label>
          <input
            id={`${id}-host`}
            type="text"
            spellCheck={false}
            placeholder="proxy.entreprise.local"
            value={proxy.host}
            onChange={(e) => set({ host: e.target.value })}
          />
          <label htmlFor={`${id}-port`}>{tr('Port')}</label>
          <input
            id={`${id}-port`}
            className="proxy-port"
            type="text"
            inputMode="numeric"
            value={proxy.port === 0 ? '' : String(proxy.port)}
            onChange={(e) => set({ port: readPort(e.target.value) })}
          />
          <span />
          <label className="check-line">
            <input type="checkbox" checked={proxy.auth} onChange={(e) => set({ auth: e.target.checked })} />
            {tr('Ce serveur demande une authentification')}
          </label>
          {proxy.auth ? (
            <>
              <label htmlFor={`${id}-user`}>{tr('Identifiant')}</label>
              <input
                id={`${id}-user`}
                type="text"
                spellCheck={false}
                autoComplete="off"
                value={proxy.username}
                onChange={(e) => set({ username: e.target.value })}
              />
              <label htmlFor={`${id}-password`}>{tr('Mot de passe')}</label>
              <input
                id={`${id}-password`}
                type="password"
                autoComplete="new-password"
                placeholder={hasPassword ? tr('(enregistré : laissez vide pour le garder)') : undefined}
                value={password ?? ''}
                onChange={(e) => onPassword(e.target.value === '' ? null : e.target.value)}
              />
            </>
          ) : null}
        </div>
      ) : null}
      {proxy.mode === 'manual' && proxy.auth ? (
        <p className="dialog-note">{tr('Authentification Basic ; le mot de passe est rangé dans le trousseau du système.')}</p>
      ) : null}
    </section>
  );
}
