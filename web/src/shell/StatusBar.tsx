// The status bar: version, campaign, busy step, blocklists, credit alerts, recipients and the service light.
import { TriangleAlert } from 'lucide-react';
import type { DocInfo, ListStatus } from '../foundation/bridge/records';
import { appVersion } from '../foundation/constants';
import { formatNumber } from '../foundation/format/numbers';
import { tr } from '../foundation/i18n';
import { blocklistLabel } from '../foundation/labels';
import { Spinner } from '../widgets/Spinner';
import { creditEndText, creditSummary, creditText, type CreditState } from './credit';
import { syncAgeText } from '../widgets/syncAge';
import { notBuiltTitle } from './registry';

export interface StatusBarProps {
  info: DocInfo;
  busy: string | null;
  blocklists: ListStatus[] | null;
  credit: CreditState;
  companyName: string | null;
  userKnown: boolean;
  userError: string | null;
  // Without the account's record the light says nothing rather than "unreachable".
  accountBuilt: boolean;
  onBlocklists: () => void;
  onCredit: () => void;
}

const shortLabel = (kind: ListStatus['kind']) => (kind === 'blacklist' ? tr('STOP') : tr('NPAI'));

export function StatusBar({ info, busy, blocklists, credit, companyName, userKnown, userError, accountBuilt, onBlocklists, onCredit }: StatusBarProps) {
  const lightOn = userKnown && userError === null;
  const lightTitle = !accountBuilt
    ? tr('API Tolvix : {state}', { state: notBuiltTitle() })
    : lightOn
    ? tr('API Tolvix : {company}', { company: companyName ?? '' })
    : userError
      ? tr('API Tolvix injoignable : {error}', { error: userError })
      : tr('API Tolvix injoignable');
  return (
    <footer className="statusbar">
      <span>Tolvix Desktop {appVersion}</span>
      <span title={info.path ?? tr('Pas encore enregistrée')}>
        {info.fileName}
        {info.dirty ? ` ${tr('(modifié)')}` : ''}
      </span>
      <span className="spacer" />
      {busy ? (
        <span className="status-busy" role="status">
          <Spinner size={11} /> {busy}
        </span>
      ) : null}
      {blocklists && blocklists.length > 0 ? (
        <button
          type="button"
          className="status-link"
          onClick={onBlocklists}
          title={blocklists
            .map(
              (s) =>
                tr('{list} : {count}, {age}', { list: tr(blocklistLabel[s.kind]), count: formatNumber(s.count), age: syncAgeText(s.syncedAt) }) +
                (s.error ? ` ${tr('(erreur : {error})', { error: s.error })}` : ''),
            )
            .join('\n')}
        >
          {blocklists.map((s, i) => (
            <span key={s.kind}>
              {i > 0 ? ' · ' : ''}
              {tr('{list} : {count}', { list: shortLabel(s.kind), count: formatNumber(s.count) })}
              {s.error ? <span className="ko"> {tr('(erreur)')}</span> : null}
            </span>
          ))}
        </button>
      ) : null}
      {credit.alerts.length > 0 && credit.credits !== null ? (
        <button
          type="button"
          className="status-link warn"
          onClick={onCredit}
          title={[...credit.alerts.map((a) => a.text), creditSummary(credit), tr('Cliquez pour gérer votre crédit.')].join('\n')}
        >
          <TriangleAlert size={12} aria-hidden /> {tr('Crédit : {credit}', { credit: creditText(credit.credits) })}
          {credit.end ? ` · ${creditEndText(credit)}` : ''}
        </button>
      ) : null}
      <span>{tr('Destinataires : {count}', { count: formatNumber(info.counts.total) })}</span>
      <span className={!accountBuilt ? 'service-light unknown' : lightOn ? 'service-light on' : 'service-light'} title={lightTitle} aria-label={lightTitle} role="img" />
    </footer>
  );
}
