// The home screen: greeting, the two ways to start, the recent campaigns with their state, the account's
// next scheduled sendings and the ways to get help.
import { CalendarClock, ChevronRight, FilePlus2, FileText, FolderOpen, TriangleAlert } from 'lucide-react';
import { useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { accountApi, appInfo as readAppInfo, docApi } from '../../foundation/bridge/operations';
import type { AppInfo, RecentFile, RecentSummary, ScheduledSending } from '../../foundation/bridge/records';
import { formatDateTime } from '../../foundation/format/dates';
import { formatNumber } from '../../foundation/format/numbers';
import { openExternal, supportMail } from '../../foundation/files';
import { tr, trCount } from '../../foundation/i18n';
import type { CreditState } from '../../shell/credit';
import { backEnd, notBuiltTitle } from '../../shell/registry';
import type { Session } from '../../shell/session';
import { faqUrl, supportPhone, supportSite } from '../../shell/support';
import { Spinner } from '../../widgets/Spinner';
import { displayName, recentState } from './recentState';
import './home.css';

export interface HomeScreenProps {
  session: Session;
  onToast: (text: string, long?: boolean) => void;
  accountName: string | null;
  email: string;
  credit: CreditState;
  onNew: () => void;
  onOpenDialog: () => void;
  onOpenPath: (path: string) => void;
  onAllRecents: () => void;
  onScheduled: () => void;
}

const shownRecents = 6;
const shownScheduled = 4;

export function HomeScreen(props: HomeScreenProps) {
  const { session, onToast, accountName, email, credit } = props;
  const [recents, setRecents] = useState<RecentFile[] | null>(null);
  const [summaries, setSummaries] = useState<Map<string, RecentSummary>>(new Map());
  const [scheduled, setScheduled] = useState<ScheduledSending[] | null>(null);
  const [scheduledError, setScheduledError] = useState<string | null>(null);
  const [info, setInfo] = useState<AppInfo | null>(null);

  useEffect(() => {
    let live = true;
    readAppInfo().then(
      (r) => live && setInfo(r),
      () => {},
    );
    (async () => {
      let list: RecentFile[] = [];
      try {
        const answer = await docApi.recents();
        list = (Array.isArray(answer) ? answer : []).slice(0, shownRecents);
      } catch {
        list = [];
      }
      if (!live) return;
      setRecents(list);
      const paths = list.filter((r) => r.exists).map((r) => r.path);
      if (paths.length === 0) return;
      try {
        const answer = await docApi.recentsSummary(paths);
        if (live && Array.isArray(answer)) setSummaries(new Map(answer.map((s) => [s.path, s])));
      } catch {
        // The entries keep their opening date.
      }
    })();
    if (backEnd.account)
      accountApi.scheduled().then(
        (list) => live && setScheduled(list),
        (e) => {
          if (!live) return;
          setScheduledError(errorText(e));
          setScheduled([]);
        },
      );
    return () => {
      live = false;
    };
  }, []);

  const open = (address: string) => openExternal(address).catch((e: unknown) => onToast(errorText(e), true));

  return (
    <div className="home">
      <div className="home-inner">
        <header className="screen-head home-head">
          <div>
            <h1>{tr('Bienvenue !')}</h1>
            <p className="home-account">
              {accountName ? tr('Compte : {name} ({email})', { name: accountName, email }) : tr('Compte : {email}', { email })}
            </p>
          </div>
          {credit.alerts.length > 0 ? (
            <div className="home-alert" title={credit.alerts.map((a) => a.text).join('\n')}>
              <TriangleAlert size={16} aria-hidden />
              <span>{credit.alerts[0].text}</span>
            </div>
          ) : null}
        </header>

        <div className="home-row">
          <section className="home-actions" aria-label={tr('Commencer')}>
            <div className="home-label">{tr('Commencer')}</div>
            <button type="button" className="home-tile" onClick={props.onNew}>
              <FilePlus2 size={26} className="ico-accent" aria-hidden />
              <span>
                <strong>{tr('Nouvelle campagne')}</strong>
                <small>{tr('Vos destinataires, puis votre SMS')}</small>
              </span>
            </button>
            <button type="button" className="home-tile" onClick={props.onOpenDialog}>
              <FolderOpen size={26} className="ico-accent" aria-hidden />
              <span>
                <strong>{tr('Ouvrir une campagne…')}</strong>
                <small>{tr("Sur cet ordinateur, y compris celles de l'ancienne version (.sms)")}</small>
              </span>
            </button>
          </section>

          <section className="card home-recents" aria-label={tr('Reprendre où vous en étiez')}>
            <div className="card-head">
              <h2>{tr('Reprendre où vous en étiez')}</h2>
              <button type="button" className="btn-link" onClick={props.onAllRecents}>
                {tr('Toutes les campagnes récentes')}
              </button>
            </div>
            {recents === null ? (
              <div className="card-empty">
                <Spinner /> {tr('Chargement…')}
              </div>
            ) : recents.length === 0 ? (
              <div className="card-empty">{tr('Vos campagnes récentes apparaîtront ici.')}</div>
            ) : (
              <ul className="recent-list">
                {recents.map((entry) => {
                  const state = recentState(entry, summaries.get(entry.path));
                  return (
                    <li key={entry.path}>
                      <button
                        type="button"
                        className="line-button recent-line"
                        title={entry.path}
                        disabled={!entry.exists}
                        onClick={() => props.onOpenPath(entry.path)}
                      >
                        <FileText size={20} className="ico-dim" aria-hidden />
                        <span className="recent-main">
                          <strong>{displayName(entry.fileName)}</strong>
                          <span className="recent-text">{state.text}</span>
                        </span>
                        {state.tag ? (
                          <span className={`recent-tag tone-${state.tone}`}>
                            <span className="dot" aria-hidden />
                            {state.tag}
                          </span>
                        ) : null}
                        <ChevronRight size={16} className="recent-chevron" aria-hidden />
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
        </div>

        <section className="card home-scheduled" aria-label={tr('Envois planifiés')}>
          <div className="card-head">
            <h2>{tr('Envois planifiés')}</h2>
            {scheduled && scheduled.length > 0 && !scheduledError ? (
              <button type="button" className="btn-link" onClick={props.onScheduled}>
                {scheduled.length > shownScheduled
                  ? tr('Voir les {count} envois planifiés', { count: formatNumber(scheduled.length) })
                  : tr('Gérer les envois planifiés')}
              </button>
            ) : null}
          </div>
          {!backEnd.account ? (
            <div className="card-empty">{notBuiltTitle()}</div>
          ) : scheduled === null ? (
            <div className="card-empty">{tr('Chargement…')}</div>
          ) : scheduledError ? (
            <div className="card-empty ko">{tr('Envois planifiés non lus : {error}', { error: scheduledError })}</div>
          ) : scheduled.length === 0 ? (
            <div className="card-empty">{tr('Aucun envoi planifié sur votre compte.')}</div>
          ) : (
            <ul className="scheduled-grid">
              {scheduled.slice(0, shownScheduled).map((s) => (
                <li key={String(s.SendingId)} className="scheduled-item">
                  <CalendarClock size={20} className="ico-accent" aria-hidden />
                  <span>
                    <strong>{s.Campaign || s.Message}</strong>
                    <span className="recent-text">
                      {formatDateTime(s.ScheduledDateTime, 'medium')} · {trCount(Number(s.NbSMS) || 0, '{n} SMS', '{n} SMS')}
                    </span>
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>

        <section className="home-help">
          <h2>{tr('Besoin d\'aide ?')}</h2>
          <p>
            {tr(
              'Nous sommes toujours à vos côtés : n\'hésitez pas à nous appeler, à nous écrire ou à consulter les questions fréquentes.',
            )}
          </p>
          <div className="home-links">
            <button type="button" className="btn-link" onClick={() => open(supportPhone.tel)}>
              {tr('Nous appeler')} {supportPhone.display}
            </button>
            <button type="button" className="btn-link" onClick={() => open(supportMail(session, info))}>
              {tr('Nous écrire')}
            </button>
            <button type="button" className="btn-link" onClick={() => open(faqUrl())}>
              {tr('Questions fréquentes')}
            </button>
            <button type="button" className="btn-link" onClick={() => open(supportSite)}>
              {tr('Page du support')}
            </button>
          </div>
        </section>
      </div>
    </div>
  );
}
