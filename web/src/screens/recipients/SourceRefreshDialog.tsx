// "Mettre à jour la liste": the source read again and the plan shown, then applied as one undo step, or the link
// removed. A list linked on another computer is read only once the user trusts the campaign file.
import { AlertTriangle, Link2, Unlink } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { sourceApi } from '../../foundation/bridge/operations';
import type { DocInfo } from '../../foundation/bridge/records';
import { askChoice, confirmDanger } from '../../foundation/dialogs';
import { formatNumber } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { DialogFrame, DialogHead } from '../../widgets/DialogFrame';
import { FitBox } from '../../widgets/FitBox';
import { Spinner } from '../../widgets/Spinner';
import type { RecipientsDialogProps } from './parts';
import { changeCount, FOREIGN_PREFIX, linkedSource, sampleText, updatedToast, type RefreshPlan } from './sourcePlan';

interface SyncReply {
  plan: RefreshPlan;
  source: Record<string, unknown> | null;
  info: DocInfo;
}

type Phase = 'plan' | 'apply' | null;

export function SourceRefreshDialog({ info, onInfo, onToast, onClose }: RecipientsDialogProps) {
  const label = linkedSource(info.listSource)?.label || tr('la source');
  const [plan, setPlan] = useState<RefreshPlan | null>(null);
  const [removeMissing, setRemoveMissing] = useState<boolean | null>(null);
  const [phase, setPhase] = useState<Phase>('plan');
  const [error, setError] = useState<string | null>(null);
  const trusted = useRef(false);
  const live = useRef(true);
  const state = useRef({ onClose });
  state.current = { onClose };

  const readPlan = useCallback(async () => {
    setPhase('plan');
    setError(null);
    try {
      const reply = (await sourceApi.sync(false, null, trusted.current, null)) as SyncReply;
      if (!live.current) return;
      setPlan(reply.plan);
      setRemoveMissing((kept) => kept ?? (typeof reply.source?.removeMissing === 'boolean' ? reply.source.removeMissing : true));
      setPhase(null);
    } catch (e) {
      if (!live.current) return;
      const text = errorText(e);
      if (text.startsWith(FOREIGN_PREFIX) && !trusted.current) {
        const answer = await askChoice({
          title: tr('Source reliée sur un autre poste'),
          text:
            tr(
              'Cette liste a été reliée à sa source sur un autre ordinateur. La mettre à jour va lire {what}, avec vos propres informations de connexion s\'il en faut.',
              { what: text.slice(FOREIGN_PREFIX.length) },
            ) +
            '\n\n' +
            tr('Ne continuez que si vous connaissez l\'origine de ce fichier de campagne.'),
          warning: true,
          buttons: [
            { id: 'continue', label: tr('Continuer') },
            { id: 'cancel', label: tr('Annuler') },
          ],
          focus: 'cancel',
        });
        if (!live.current) return;
        if (answer === 'continue') {
          trusted.current = true;
          return readPlan();
        }
        setPhase(null);
        return state.current.onClose();
      }
      setError(text);
      setPhase(null);
    }
    // The parent hands a new onClose on every render: reading the plan again then would ask the service, and
    // the foreign-computer question, once per render.
  }, []);

  useEffect(() => {
    live.current = true;
    void readPlan();
    return () => {
      live.current = false;
    };
  }, [readPlan]);

  const remove = removeMissing ?? true;
  const changes = plan ? changeCount(plan, remove) : 0;

  const apply = async () => {
    if (!plan) return;
    setPhase('apply');
    setError(null);
    try {
      const reply = (await sourceApi.sync(true, remove, trusted.current, [plan.added, plan.missing])) as SyncReply;
      onInfo(reply.info);
      onToast(updatedToast(label, reply.plan, remove), true);
      onClose();
    } catch (e) {
      if (!live.current) return;
      setError(errorText(e));
      setPhase(null);
    }
  };

  const unlink = async () => {
    const ok = await confirmDanger(
      tr('Ne plus relier la liste ?'),
      tr('La liste ne sera plus mise à jour depuis {label}. Ses contacts restent.', { label }),
      tr('Ne plus relier'),
    );
    if (!ok) return;
    try {
      onInfo(await sourceApi.unlink());
      onClose();
    } catch (e) {
      onToast(errorText(e), true);
    }
  };

  const busy = phase !== null;
  return (
    <DialogFrame
      className="dialog source-dialog"
      label={tr('Mettre à jour la liste')}
      escapeAnywhere
      onEscape={() => (busy ? undefined : onClose())}
    >
      <DialogHead
        className="dialog-head source-head"
        icon={<Link2 size={16} aria-hidden />}
        title={tr('Mettre à jour depuis {label}', { label })}
        onClose={onClose}
        closeDisabled={busy}
      />
      <FitBox className="source-body">
        <p className="dialog-note">
          {tr(
            'La liste est relue depuis sa source : les nouveaux contacts sont ajoutés et les valeurs des colonnes reprises. L\'historique de chaque contact est gardé (envois, surlignage, résultats).',
          )}
        </p>
        {phase === 'plan' ? (
          <p className="source-reading">
            <Spinner /> {tr('Lecture de la source…')}
          </p>
        ) : null}
        {error ? (
          <div className="notice-line source-error" role="alert">
            <AlertTriangle size={15} aria-hidden />
            <span>{error}</span>
          </div>
        ) : null}
        {plan && phase !== 'plan' ? (
          <>
            <table className="source-plan">
              <tbody>
                <PlanRow label={tr('Contacts dans la source')} value={formatNumber(plan.sourceRows)} />
                <PlanRow
                  label={tr('À ajouter')}
                  sample={sampleText(plan.addedSample, plan.added)}
                  value={`+${formatNumber(plan.added)}`}
                  tone="ok"
                />
                <PlanRow label={tr('Valeurs à reprendre')} value={formatNumber(plan.updated)} />
                <PlanRow label={tr('Inchangés')} value={formatNumber(plan.unchanged)} tone="muted" />
                <PlanRow
                  label={tr('Absents de la source')}
                  sample={sampleText(plan.missingSample, plan.missing)}
                  value={remove ? `−${formatNumber(plan.missing)}` : formatNumber(plan.missing)}
                  tone={remove ? 'ko' : 'muted'}
                />
                {plan.skipped > 0 ? (
                  <PlanRow
                    label={tr('Lignes de la source ignorées (sans numéro, ou numéro en double)')}
                    value={formatNumber(plan.skipped)}
                    tone="muted"
                  />
                ) : null}
              </tbody>
            </table>
            <label className="check-line">
              <input type="checkbox" checked={remove} disabled={busy} onChange={(e) => setRemoveMissing(e.target.checked)} />
              {tr('Retirer de la liste les contacts qui ne sont plus dans la source (y compris ceux ajoutés à la main)')}
            </label>
          </>
        ) : null}
      </FitBox>
      <div className="dialog-footer source-footer">
        <button
          type="button"
          className="btn"
          disabled={busy}
          title={tr('La liste garde ses contacts mais n\'est plus mise à jour')}
          onClick={() => void unlink()}
        >
          <Unlink size={15} aria-hidden /> {tr('Ne plus relier')}
        </button>
        <span className="source-footer-gap" />
        <button type="button" className="btn" disabled={busy} onClick={onClose}>
          {tr('Annuler')}
        </button>
        <button type="button" className="btn btn-primary" disabled={busy || !plan || changes === 0} onClick={() => void apply()}>
          {phase === 'apply' ? <Spinner /> : null}
          {plan && changes === 0 ? tr('Déjà à jour') : tr('Mettre à jour')}
        </button>
      </div>
    </DialogFrame>
  );
}

function PlanRow({ label, sample, value, tone }: { label: string; sample?: string; value: string; tone?: 'ok' | 'ko' | 'muted' }) {
  return (
    <tr>
      <th scope="row">
        {label}
        {sample ? <span className="source-sample">{sample}</span> : null}
      </th>
      <td className={tone ?? ''}>{value}</td>
    </tr>
  );
}
