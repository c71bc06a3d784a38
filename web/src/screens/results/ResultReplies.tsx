// The replies received, of the chosen group or of every sending, and their copy for a spreadsheet.
import { ClipboardCopy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { resultsApi } from '../../foundation/bridge/operations';
import type { ReplyRow } from '../../foundation/bridge/records';
import { tr, trCount } from '../../foundation/i18n';
import { Spinner } from '../../widgets/Spinner';
import { repliesClipboard, shownDate } from './results';

export interface ResultRepliesProps {
  group: number | null;
  onToast: (text: string, long?: boolean) => void;
}

export function ResultReplies({ group, onToast }: ResultRepliesProps) {
  const [scope, setScope] = useState<'group' | 'all'>(group === null ? 'all' : 'group');
  const [replies, setReplies] = useState<ReplyRow[] | null>(null);
  const asked = useRef(0);

  useEffect(() => {
    const ticket = ++asked.current;
    setReplies(null);
    resultsApi.replies(scope === 'all' ? null : group).then(
      (found) => {
        if (ticket === asked.current) setReplies(found);
      },
      (e: unknown) => {
        if (ticket === asked.current) onToast(e instanceof Error ? e.message : String(e), true);
      },
    );
  }, [scope, group, onToast]);
  useEffect(
    () => () => {
      asked.current = -1;
    },
    [],
  );

  const copy = (shown: ReplyRow[]) =>
    navigator.clipboard.writeText(repliesClipboard(shown)).then(
      () =>
        onToast(
          trCount(shown.length, '{n} réponse copiée : collez-la dans un tableur.', '{n} réponses copiées : collez-les dans un tableur.'),
        ),
      (e: unknown) => onToast(tr('Copie impossible : {error}', { error: e instanceof Error ? e.message : String(e) }), true),
    );

  return (
    <section className="card rs-card rs-replies">
      <div className="rs-toolbar">
        <div className="rs-chips" role="group" aria-label={tr('Réponses')}>
          <button type="button" className={`chip rs-chip${scope === 'group' ? ' on' : ''}`} aria-pressed={scope === 'group'} disabled={group === null} onClick={() => setScope('group')}>
            {tr('Cet envoi')}
          </button>
          <button type="button" className={`chip rs-chip${scope === 'all' ? ' on' : ''}`} aria-pressed={scope === 'all'} onClick={() => setScope('all')}>
            {tr('Tous les envois')}
          </button>
        </div>
        <button type="button" className="btn btn-small" disabled={!replies?.length} onClick={() => replies && void copy(replies)}>
          <ClipboardCopy size={14} aria-hidden /> {tr('Copier')}
        </button>
      </div>
      {replies === null ? (
        <div className="card-empty">
          <Spinner />
        </div>
      ) : replies.length === 0 ? (
        <div className="card-empty">
          {tr(
            'Aucune réponse. Les destinataires ne peuvent répondre que si le SMS part sans expéditeur personnalisé, avec les réponses autorisées (page Message).',
          )}
        </div>
      ) : (
        <div className="rs-table-wrap">
          <table className="rs-table">
            <thead>
              <tr>
                <th>{tr('Numéro')}</th>
                <th>{tr('Destinataire')}</th>
                <th>{tr('Message')}</th>
                <th>{tr('Reçu le')}</th>
              </tr>
            </thead>
            <tbody>
              {replies.map((r, i) => (
                <tr key={`${r.fromNumber}|${r.receivedAt}|${i}`}>
                  <td className="rs-mono">{r.display}</td>
                  <td className="rs-ellipsis rs-who">{r.rowId === null ? <span className="muted">{tr('(retiré de la liste)')}</span> : r.firstValue}</td>
                  <td className="rs-message">{r.message}</td>
                  <td className="rs-date">{shownDate(r.receivedAt)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
