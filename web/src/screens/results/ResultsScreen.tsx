// The "Résultats" step: the campaign's real sendings by group with their delivery counts, the statuses of the
// chosen group and the replies, read again from the service on demand.
import { MessageSquareReply, RefreshCw, Send } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { resultsApi } from '../../foundation/bridge/operations';
import type { DocInfo, ResultCounts, ResultGroup } from '../../foundation/bridge/records';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trContext, trCount } from '../../foundation/i18n';
import type { ResultFilter } from '../../foundation/labels';
import { Spinner } from '../../widgets/Spinner';
import { ResultDetails } from './ResultDetails';
import { ResultReplies } from './ResultReplies';
import { barSegments, formatCost, groupDate, groupSubtitle, latestStatusesAt, percent, repliesText, shownDate } from './results';
import './results.css';

export interface ResultsScreenProps {
  info: DocInfo;
  onInfo: (info: DocInfo) => void;
  onToast: (text: string, long?: boolean) => void;
  onShowInList: (segment: ResultFilter, sending: number) => void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function DeliveryBar({ counts }: { counts: ResultCounts }) {
  const title = tr('Remis {delivered}, échecs {failed}', {
    delivered: percent(counts.delivered, counts.sent),
    failed: percent(counts.failed, counts.sent),
  });
  return (
    <span className="rs-bar-cell" title={title}>
      <span className="rs-bar" aria-hidden>
        {barSegments(counts).map((s) => (
          <span key={s.state} className={`rs-bar-${s.state}`} style={{ width: `${s.width * 100}%` }} />
        ))}
      </span>
      <strong>{percent(counts.delivered, counts.sent)}</strong>
    </span>
  );
}

function GroupsTable({ groups, chosen, onChoose }: { groups: ResultGroup[]; chosen: number | null; onChoose: (id: number) => void }) {
  return (
    <section className="card rs-card">
      <div className="card-head">
        <h2>{tr('Envois')}</h2>
      </div>
      <div className="rs-groups">
        <table className="rs-table">
          <thead>
            <tr>
              <th>{tr('Envoi')}</th>
              <th className="num">{tr('Envoyés')}</th>
              <th className="num">{tr('Remis')}</th>
              <th className="num">{tr('En attente')}</th>
              <th className="num">{tr('Échecs')}</th>
              <th className="num">{tr('Inconnus')}</th>
              <th className="num">{tr('Réponses')}</th>
              <th className="num">{tr('Coût')}</th>
              <th>{trContext("remise d'un SMS", 'Remise')}</th>
            </tr>
          </thead>
          <tbody>
            {groups.map((g) => {
              const subtitle = groupSubtitle(g);
              return (
                <tr
                  key={g.groupId}
                  className={g.groupId === chosen ? 'rs-chosen' : undefined}
                  aria-selected={g.groupId === chosen}
                  data-group={g.groupId}
                  onClick={() => onChoose(g.groupId)}
                >
                  <td className="rs-group-name">
                    <div>{groupDate(g)}</div>
                    <div className="muted small rs-ellipsis" title={subtitle}>
                      {subtitle}
                    </div>
                  </td>
                  <td className="num">{formatNumber(g.counts.sent)}</td>
                  <td className="num rs-delivered">{formatNumber(g.counts.delivered)}</td>
                  <td className="num">{formatNumber(g.counts.pending)}</td>
                  <td className="num rs-failed">{formatNumber(g.counts.failed)}</td>
                  <td className="num">{formatNumber(g.counts.unknown)}</td>
                  <td className="num rs-replies">{repliesText(g.counts)}</td>
                  <td className="num">{formatCost(g.counts.cost)}</td>
                  <td>
                    <DeliveryBar counts={g.counts} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

export function ResultsScreen({ info, onInfo, onToast, onShowInList }: ResultsScreenProps) {
  const [groups, setGroups] = useState<ResultGroup[] | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);
  const [tab, setTab] = useState<'statuses' | 'replies'>('statuses');
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const refresh = useCallback(async () => {
    setRefreshing(true);
    setError(null);
    try {
      const out = await resultsApi.refresh(null);
      if (!alive.current) return;
      onInfo(out.info);
      setGroups(out.groups);
      setChosen((current) =>
        current !== null && out.groups.some((g) => g.groupId === current) ? current : (out.groups[0]?.groupId ?? null),
      );
      if (out.replies > 0) onToast(trCount(out.replies, '{n} nouvelle réponse.', '{n} nouvelles réponses.'));
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setRefreshing(false);
    }
  }, [onInfo, onToast]);

  useEffect(() => {
    resultsApi.groups().then(
      (found) => {
        if (!alive.current) return;
        setGroups(found);
        setChosen(found[0]?.groupId ?? null);
        if (found.length > 0) void refresh();
      },
      (e: unknown) => onToast(errorText(e), true),
    );
    // Once, when the screen is built.
  }, []);

  const latest = latestStatusesAt(groups);
  const group = groups?.find((g) => g.groupId === chosen) ?? null;

  return (
    <div className="screen-page rs-page">
      <header className="screen-head rs-head">
        <div>
          <h1>{tr('Résultats')}</h1>
          <p className="muted">{tr('Statut de remise de chaque SMS et réponses reçues, lus sur le serveur.')}</p>
        </div>
        <div className="rs-refresh">
          <button type="button" className="btn" disabled={refreshing || !groups?.length} onClick={() => void refresh()}>
            <RefreshCw size={14} className={refreshing ? 'rs-turning' : undefined} aria-hidden />
            {tr('Actualiser les résultats')}
          </button>
          {latest ? <span className="muted small">{tr('Dernière actualisation : {date}', { date: shownDate(latest) })}</span> : null}
        </div>
      </header>
      {error ? (
        <p className="alert warn" role="alert">
          {tr('Lecture des résultats impossible : {error}', { error })}
        </p>
      ) : null}
      {groups === null ? (
        <div className="rs-waiting">
          <Spinner size={28} />
        </div>
      ) : groups.length === 0 ? (
        <div className="rs-empty">
          <Send size={36} className="ico-dim" aria-hidden />
          <p>
            {info.hasSendings
              ? tr('Aucun envoi réel à suivre.')
              : tr('Aucun envoi réel pour cette campagne : les résultats apparaîtront ici après le premier envoi.')}
          </p>
        </div>
      ) : (
        <>
          <GroupsTable groups={groups} chosen={chosen} onChoose={setChosen} />
          <div className="tabs rs-tabs" role="tablist">
            <button type="button" role="tab" aria-selected={tab === 'statuses'} className={`tab rs-tab${tab === 'statuses' ? ' active' : ''}`} onClick={() => setTab('statuses')}>
              {tr("Statuts de l'envoi")}
            </button>
            <button type="button" role="tab" aria-selected={tab === 'replies'} className={`tab rs-tab${tab === 'replies' ? ' active' : ''}`} onClick={() => setTab('replies')}>
              <MessageSquareReply size={14} aria-hidden /> {tr('Réponses')}
            </button>
          </div>
          {tab === 'statuses' && group ? (
            <ResultDetails
              key={`${group.groupId}|${group.statusesAt ?? ''}`}
              group={group}
              onToast={onToast}
              onShowInList={(segment) => onShowInList(segment, group.groupId)}
            />
          ) : null}
          {tab === 'replies' ? <ResultReplies key={`${chosen ?? ''}|${latest ?? ''}`} group={chosen} onToast={onToast} /> : null}
        </>
      )}
    </div>
  );
}
