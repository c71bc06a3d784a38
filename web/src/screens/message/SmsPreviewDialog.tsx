// The message as one recipient of the current view receives it, a row at a time. Each move asks the back end
// again, so the preview follows the list, the message and the functions as they are now.
import { ChevronFirst, ChevronLast, ChevronLeft, ChevronRight } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { previewMessage } from '../../foundation/bridge/operations';
import type { MessagePreview } from '../../foundation/bridge/records';
import { countryFlag, formatNumber } from '../../foundation/format/numbers';
import { pluralFor, tr, trRich } from '../../foundation/i18n';
import { stateLabel, type RecipientState } from '../../foundation/labels';
import { editingTarget } from '../../widgets/commands';
import { ToolDialog } from '../../widgets/ToolDialog';
import { maxParts } from './message';

export interface SmsPreviewDialogProps {
  startIndex: number;
  onClose: () => void;
}

export function usePreview(startIndex: number) {
  const [preview, setPreview] = useState<MessagePreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [answered, setAnswered] = useState(false);
  const [position, setPosition] = useState('');
  const seq = useRef(0);

  const load = useCallback((index: number) => {
    const mine = ++seq.current;
    previewMessage(Math.max(0, index)).then(
      (p) => {
        if (mine !== seq.current) return;
        setPreview(p);
        setPosition(p ? String(p.index + 1) : '');
        setError(null);
        setAnswered(true);
      },
      (e: unknown) => {
        if (mine !== seq.current) return;
        setError(errorText(e));
        setAnswered(true);
      },
    );
  }, []);

  useEffect(() => load(startIndex), [load, startIndex]);
  return { preview, error, answered, position, setPosition, load };
}

const stateText = (state: string) => (Object.hasOwn(stateLabel, state) ? tr(stateLabel[state as RecipientState]) : state);

export function SmsPreviewDialog({ startIndex, onClose }: SmsPreviewDialogProps) {
  const { preview, error, answered, position, setPosition, load } = usePreview(startIndex);
  const index = preview?.index ?? 0;
  const last = Math.max(0, (preview?.total ?? 0) - 1);
  const go = (to: number) => load(Math.min(Math.max(to, 0), last));

  const latest = useRef({ go, index, last, shown: preview !== null });
  latest.current = { go, index, last, shown: preview !== null };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (editingTarget(e.target) || !latest.current.shown) return;
      const { go: move, index: at, last: end } = latest.current;
      if (e.key === 'ArrowLeft' && at > 0) move(at - 1);
      else if (e.key === 'ArrowRight' && at < end) move(at + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const submitPosition = () => {
    const typed = Number.parseInt(position, 10);
    if (Number.isNaN(typed) || !preview) return;
    load(Math.min(Math.max(typed, 1), preview.total) - 1);
  };

  const to = (p: MessagePreview) => {
    if (p.msisdn === '') return p.phone ? p.phone : <em>{tr('(sans numéro)')}</em>;
    const typed = p.phone.replace(/\s+/g, '');
    return (
      <>
        {/^[A-Za-z]{2}$/.test(p.country) ? `${countryFlag(p.country)} ` : ''}
        {p.display}
        {typed !== `+${p.msisdn}` && typed !== p.msisdn ? <span className="muted">{' ' + tr('(saisi : {phone})', { phone: p.phone })}</span> : null}
      </>
    );
  };

  const counter = (p: MessagePreview) => {
    const { analysis } = p;
    const tooLong = analysis.parts > maxParts;
    const bold = (value: string) => <strong>{value}</strong>;
    return (
      <p className={tooLong ? 'preview-counter ko' : 'preview-counter muted'}>
        {trRich(pluralFor(analysis.chars) ? '{n} caractères' : '{n} caractère', { n: bold(formatNumber(analysis.chars)) })}
        {' · '}
        {trRich('{n} SMS', { n: bold(formatNumber(analysis.parts)) })}
        {' · '}
        {trRich('Encodage {encoding}', { encoding: bold(analysis.encoding === 'gsm' ? tr('GSM') : tr('Unicode')) })}
        {tooLong ? ' ' + tr('Trop long : {max} SMS au plus.', { max: maxParts }) : null}
      </p>
    );
  };

  return (
    <ToolDialog title={tr('Aperçu du SMS')} onClose={onClose} className="sms-preview-dialog" footer={null}>
      {error ? <p className="notice-line">{error}</p> : null}
      {answered && !preview && !error ? <p className="muted">{tr('Aucun destinataire dans la liste affichée.')}</p> : null}
      {preview ? (
        <>
          <dl className="preview-details">
            <dt>{tr('À')}</dt>
            <dd>{to(preview)}</dd>
            <dt>{tr('De')}</dt>
            <dd>{preview.sender || <em>{tr('Numéro court')}</em>}</dd>
          </dl>
          <div className="preview-nav">
            <button type="button" className="icon-button" title={tr('Premier destinataire')} aria-label={tr('Premier destinataire')} disabled={index === 0} onClick={() => go(0)}>
              <ChevronFirst size={16} aria-hidden />
            </button>
            <button type="button" className="icon-button" title={tr('Précédent (flèche gauche)')} aria-label={tr('Précédent')} disabled={index === 0} onClick={() => go(index - 1)}>
              <ChevronLeft size={16} aria-hidden />
            </button>
            <form
              onSubmit={(e) => {
                e.preventDefault();
                submitPosition();
              }}
            >
              <input
                className="preview-position"
                inputMode="numeric"
                aria-label={tr('Numéro du destinataire')}
                value={position}
                onChange={(e) => setPosition(e.target.value.replace(/\D/g, ''))}
              />
              {' / '}
              {formatNumber(preview.total)}
            </form>
            <button type="button" className="icon-button" title={tr('Suivant (flèche droite)')} aria-label={tr('Suivant')} disabled={index >= last} onClick={() => go(index + 1)}>
              <ChevronRight size={16} aria-hidden />
            </button>
            <button type="button" className="icon-button" title={tr('Dernier destinataire')} aria-label={tr('Dernier destinataire')} disabled={index >= last} onClick={() => go(last)}>
              <ChevronLast size={16} aria-hidden />
            </button>
          </div>
          {preview.state !== 'ok' ? (
            <p className="notice-line">{tr('Ce destinataire ne recevra pas la campagne : {state}.', { state: stateText(preview.state) })}</p>
          ) : null}
          {preview.unknown.length > 0 ? (
            <p className="notice-line">
              {tr('Champs sans colonne, laissés tels quels : {fields}.', { fields: preview.unknown.map((f) => `{{${f}}}`).join(', ') })}
            </p>
          ) : null}
          {preview.text.trim() !== '' ? (
            <>
              <div className="phone-mock">
                <div className="phone-sender">{preview.sender || 'Tolvix'}</div>
                <div className="phone-bubble selectable" data-testid="preview-text">
                  {preview.text}
                </div>
              </div>
              {counter(preview)}
            </>
          ) : (
            <p className="muted">{tr('Pas encore de message : saisissez-le dans la page Message.')}</p>
          )}
        </>
      ) : null}
    </ToolDialog>
  );
}
