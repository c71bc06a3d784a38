// The step "Filtres & envoi": who receives the SMS, the test numbers, when and in how many batches it leaves,
// the sending itself and the campaign's sendings. It works on the send state the back end answers; the batch
// settings, the scheduled time and the colour box's state are the screen's own until it is left.
import { CircleAlert, Clock, Send } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi, sendApi, type SendChange } from '../../foundation/bridge/operations';
import type { BatchPlan, Batches, DocInfo, Filters, SendState } from '../../foundation/bridge/records';
import { askChoice, useFocusTarget } from '../../foundation/dialogs';
import { toLocalInput, zoneLabel } from '../../foundation/format/dates';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trCount } from '../../foundation/i18n';
import { backEnd, checklistParts, focusKeys, notBuiltTitle, type ToastOptions } from '../../shell/registry';
import { NumberField } from '../../widgets/NumberField';
import { Spinner } from '../../widgets/Spinner';
import { CostCard } from './CostCard';
import { FiltersCard } from './FiltersCard';
import { cancelGroup, sendCampaign, sendTest, type FlowContext } from './flow';
import {
  intervalUnits,
  intervalView,
  landlineLine,
  estimateDelay,
  mainButtonLabel,
  maxScheduleLead,
  mergeFilters,
  minScheduleLead,
  planDelay,
  planLine,
  proposedLead,
  quietBanner,
  retainedSubline,
  scheduledAtFor,
  sendDisabledReason,
  shownEstimate,
  type ProgressKind,
  type ShownEstimate,
  type WhenMode,
} from './send';
import { SendingsTable } from './SendingsTable';
import { SendProgressDialog } from './SendProgressDialog';
import { TestNumbersCard } from './TestNumbersCard';
import './send.css';

export interface SendScreenProps {
  info: DocInfo;
  listsKey: string;
  onInfo: (info: DocInfo) => void;
  onToast: (text: string, long?: boolean, options?: ToastOptions) => void;
  onSent: () => void;
  onFix: (action: string) => void;
}

// A change of the campaign's counts or message makes the send state stale.
function watchedKey(info: DocInfo): string {
  const { total, blacklist, bouncelist, invalid } = info.counts;
  const { text, sender, encoding, strategy } = info.message;
  return JSON.stringify([total, blacklist, bouncelist, invalid, text, sender, encoding, strategy]);
}

export function SendScreen({ info, listsKey, onInfo, onToast, onSent, onFix }: SendScreenProps) {
  const [send, setSend] = useState<SendState | null>(null);
  const [mode, setMode] = useState<WhenMode>('now');
  const [scheduleInput, setScheduleInput] = useState('');
  const [busyLabel, setBusyLabel] = useState<string | null>(null);
  const [batches, setBatches] = useState<Batches | null>(null);
  const [plan, setPlan] = useState<BatchPlan | null>(null);
  const [colorsOverride, setColorsOverride] = useState<boolean | null>(null);
  const [progress, setProgress] = useState<ProgressKind | null>(null);
  const [estimate, setEstimate] = useState<ShownEstimate | null>(null);
  // Bumped whenever the estimate is dropped, so that an answer asked before does not come back as current.
  const estimateGeneration = useRef(0);
  const dropEstimate = useCallback(() => {
    estimateGeneration.current += 1;
    setEstimate(null);
  }, []);
  // The filters as last sent, so that two quick changes both reach the back end.
  const filtersRef = useRef<Filters | null>(null);

  const showState = useCallback(
    (state: SendState) => {
      setSend(state);
      filtersRef.current = state.filters;
      if (state.takenIn) {
        onToast(state.takenIn, true);
        // The sendings taken in changed the campaign: the shell shows it as it now is.
        docApi.info().then(onInfo, () => {});
      }
    },
    [onToast, onInfo],
  );

  const key = watchedKey(info);
  const firstRead = useRef(true);
  useEffect(() => {
    let current = true;
    const first = firstRead.current;
    firstRead.current = false;
    if (!first) dropEstimate();
    sendApi.state().then(
      (state) => {
        if (!current) return;
        showState(state);
        setBatches((b) => b ?? state.batches);
      },
      (e: unknown) => {
        if (current && first) onToast(errorText(e), true);
      },
    );
    return () => {
      current = false;
    };
    // onToast is the shell's and stays; only the key asks for a new read.
  }, [key]);

  const scheduledAt = scheduledAtFor(mode, scheduleInput);
  const selected = send?.selection.selected ?? 0;
  const planInputs = JSON.stringify([batches, send?.selection.selected, scheduledAt, send !== null]);
  useEffect(() => {
    if (!batches || !send) return;
    if (!batches.enabled) {
      setPlan(null);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      sendApi.planBatches(batches, Math.max(1, selected), scheduledAt).then(
        (p) => {
          if (current) setPlan(p);
        },
        () => {
          if (current) setPlan(null);
        },
      );
    }, planDelay);
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // The inputs are folded into planInputs, so that a new send state with the same figures asks nothing.
  }, [planInputs]);

  const apply = useCallback(
    (reply: SendChange, drop = false) => {
      onInfo(reply.info);
      showState(reply.send);
      if (drop) dropEstimate();
    },
    [onInfo, showState, dropEstimate],
  );

  const step = useCallback(
    async <T,>(label: string, work: () => Promise<T>): Promise<T | null> => {
      setBusyLabel(label);
      try {
        return await work();
      } catch (e) {
        onToast(errorText(e), true);
        return null;
      } finally {
        setBusyLabel(null);
      }
    },
    [onToast],
  );

  const busy = busyLabel !== null;
  const sendTarget = useFocusTarget<HTMLButtonElement>(focusKeys.send, !busy);
  const askEstimate = useCallback(async () => {
    const generation = estimateGeneration.current;
    const reply = await sendApi.estimate();
    if (generation === estimateGeneration.current) setEstimate(shownEstimate(reply));
  }, []);
  // Asked by itself once the figures settle; a failure then shows nothing, the button says why.
  useEffect(() => {
    if (estimate || selected === 0 || busy || !send || !backEnd.sendingCost) return;
    const timer = setTimeout(() => void askEstimate().catch(() => {}), estimateDelay);
    return () => clearTimeout(timer);
  }, [estimate, selected, busy, send, askEstimate]);

  const flow: FlowContext = {
    step,
    toast: onToast,
    progress: setProgress,
    apply,
    // Read again after a failed sending, which may have reached some recipients: the estimate is stale.
    setState: (state: SendState) => {
      showState(state);
      dropEstimate();
    },
    onInfo,
    onSent,
    checks: checklistParts.confirmSend ? (at) => checklistParts.confirmSend!(at, onFix) : undefined,
  };

  if (!send || !batches) {
    return (
      <div className="screen-page send-page send-loading">
        <Spinner size={24} />
      </div>
    );
  }

  const changeFilters = async (patch: Partial<Filters>) => {
    const next = mergeFilters(filtersRef.current ?? send.filters, patch);
    filtersRef.current = next;
    try {
      apply(await sendApi.setFilters(next), true);
    } catch (e) {
      filtersRef.current = send.filters;
      onToast(errorText(e), true);
    }
  };

  const changeDuplicates = async (on: boolean) => {
    if (!on) return changeFilters({ allowDuplicates: false });
    const answer = await askChoice({
      title: tr('Envoyer aussi aux doublons ?'),
      text:
        tr(
          'Certains numéros figurent plusieurs fois dans la liste : chaque ligne recevrait le SMS, donc la même personne le recevrait plusieurs fois, et chaque SMS est facturé.',
        ) +
        '\n\n' +
        tr(
          'Recevoir plusieurs fois le même SMS agace et pousse à répondre STOP. Ne le faites que si chaque ligne correspond à un message réellement différent pour cette personne (un dossier, un rendez-vous, un enfant inscrit…).',
        ),
      warning: true,
      buttons: [
        { id: 'yes', label: tr('Envoyer aussi aux doublons'), danger: true },
        { id: 'cancel', label: tr('Annuler') },
      ],
    });
    if (answer === 'yes') await changeFilters({ allowDuplicates: true });
  };

  const changeBatches = async (patch: Partial<Batches>) => {
    const next = { ...batches, ...patch };
    setBatches(next);
    try {
      onInfo(await sendApi.setBatches(next));
    } catch (e) {
      onToast(errorText(e), true);
    }
  };

  const chooseMode = (next: WhenMode) => {
    setMode(next);
    if (next === 'later' && scheduleInput === '') setScheduleInput(toLocalInput(new Date(Date.now() + proposedLead)));
  };

  const { selection, blockers } = send;
  const now = new Date();
  const quiet = quietBanner(info.message.strategy, mode, scheduleInput, selection.territories, now);
  const interval = intervalView(batches.intervalMinutes);
  const line = batches.enabled && plan ? planLine(plan, selected) : null;
  const mainDisabled = blockers.length > 0 || selected === 0 || busy || !backEnd.sendingCost;

  return (
    <div className="screen-page send-page">
      <header className="screen-head send-head">
        <div>
          <h1>{tr('Filtres & envoi')}</h1>
          <p className="muted">{tr('Choisissez qui reçoit le SMS, vérifiez son coût, puis envoyez-le ou planifiez-le.')}</p>
        </div>
        <div className="send-retained" data-testid="send-retained">
          <div>
            <strong>{formatNumber(selected)}</strong> {trCount(selected, 'destinataire retenu', 'destinataires retenus')}
          </div>
          <div className="muted small">{retainedSubline(selection, info.counts.total)}</div>
          {selection.landlines > 0 ? (
            <div className={info.message.vocalization ? 'muted small' : 'ko small'}>{landlineLine(selection.landlines, info.message.vocalization)}</div>
          ) : null}
        </div>
      </header>

      <FiltersCard
        info={info}
        filters={send.filters}
        colorsOverride={colorsOverride}
        onColorsOverride={setColorsOverride}
        onChange={(patch) => void changeFilters(patch)}
        onDuplicates={(on) => void changeDuplicates(on)}
      />

      <CostCard
        shown={estimate}
        disabled={selected === 0 || busy || !backEnd.sendingCost}
        onCompute={() => void step(tr('Calcul du coût…'), askEstimate)}
        onToast={onToast}
      />

      <TestNumbersCard
        accountKey={listsKey}
        send={send}
        disabled={blockers.length > 0 || busy}
        onApply={apply}
        onToast={onToast}
        onSend={() => void sendTest(flow, send.testNumbers.length)}
      />

      <section className="card send-card">
        <div className="card-head">
          <h2>{tr('Envoi')}</h2>
        </div>
        <div className="send-card-body send-grid">
          <span className="send-label">{tr('Quand')}</span>
          <div className="send-when">
            <div className="radio-row" role="radiogroup" aria-label={tr('Quand')}>
              <label className="check">
                <input type="radio" name="send-when" checked={mode === 'now'} onChange={() => chooseMode('now')} />
                {tr('Maintenant')}
              </label>
              <label className="check">
                <input type="radio" name="send-when" checked={mode === 'later'} onChange={() => chooseMode('later')} />
                {tr('Planifier')}
              </label>
            </div>
            {mode === 'later' ? (
              <div className="send-schedule">
                <input
                  className="field"
                  type="datetime-local"
                  aria-label={tr("Date et heure de l'envoi")}
                  value={scheduleInput}
                  min={toLocalInput(new Date(now.getTime() + minScheduleLead))}
                  max={toLocalInput(new Date(now.getTime() + maxScheduleLead))}
                  onChange={(e) => setScheduleInput(e.target.value)}
                />
                <span className="muted small">{tr('Fuseau horaire : {zone}', { zone: zoneLabel() })}</span>
              </div>
            ) : null}
            {quiet ? (
              <p className="alert warn" role="note">
                {quiet}
              </p>
            ) : null}
          </div>

          <span className="send-label">{tr('Découpage')}</span>
          <div className="send-batches">
            <label className="check" data-show="batches">
              <input type="checkbox" checked={batches.enabled} onChange={(e) => void changeBatches({ enabled: e.target.checked })} />
              {tr('Envoyer par tranches')}
            </label>
            {batches.enabled ? (
              <>
                <BatchSentence batches={batches} interval={interval} onChange={(patch) => void changeBatches(patch)} />
                {line ? <p className={line.error ? 'ko small' : 'muted small'}>{line.text}</p> : null}
              </>
            ) : null}
          </div>
        </div>
        {blockers.length > 0 ? (
          <div className="send-blockers" role="alert">
            <strong>{tr('À régler avant d\'envoyer')}</strong>
            <ul>
              {blockers.map((b) => (
                <li key={b}>
                  <CircleAlert size={14} className="ico-ko" aria-hidden /> {b}
                </li>
              ))}
            </ul>
          </div>
        ) : null}
        <div className="send-actions">
          {busyLabel ? (
            <span className="send-busy" role="status">
              <Spinner /> {busyLabel}
            </span>
          ) : null}
          <button
            ref={sendTarget}
            type="button"
            className="btn btn-primary btn-lg"
            disabled={mainDisabled}
            title={backEnd.sendingCost ? (busy ? undefined : sendDisabledReason(selection, info.counts.total, blockers) ?? undefined) : notBuiltTitle()}
            onClick={() =>
              void sendCampaign(flow, { mode, input: scheduleInput, scheduledAt, account: listsKey || null, batchesOn: batches.enabled, plan })
            }
          >
            {mode === 'later' ? <Clock size={16} aria-hidden /> : <Send size={16} aria-hidden />}
            {mainButtonLabel(selected, mode, estimate ? estimate.estimate.cost : null)}
          </button>
        </div>
      </section>

      <SendingsTable sendings={send.sendings} busy={busy} onCancel={(group) => void cancelGroup(flow, group)} />

      {progress ? <SendProgressDialog test={progress.test} scheduled={progress.scheduled} /> : null}
    </div>
  );
}

function BatchSentence({
  batches,
  interval,
  onChange,
}: {
  batches: Batches;
  interval: { unit: number; shown: number };
  onChange: (patch: Partial<Batches>) => void;
}) {
  const sentence = tr('de {size} SMS, espacées de {interval} {unit}');
  const pieces = sentence.split(/(\{size\}|\{interval\}|\{unit\})/);
  return (
    <div className="batch-sentence">
      {pieces.map((piece, i) => {
        if (piece === '{size}')
          return <NumberField key={i} label={tr('Taille des tranches')} value={batches.size} onCommit={(size) => onChange({ size })} />;
        if (piece === '{interval}')
          return (
            <NumberField
              key={i}
              label={tr('Espacement des tranches')}
              value={interval.shown}
              onCommit={(shown) => onChange({ intervalMinutes: shown * interval.unit })}
            />
          );
        if (piece === '{unit}')
          return (
            <select
              key={i}
              className="field"
              aria-label={tr("Unité de l'espacement")}
              value={interval.unit}
              onChange={(e) => onChange({ intervalMinutes: interval.shown * Number(e.target.value) })}
            >
              {intervalUnits.map(([label, size]) => (
                <option key={size} value={size}>
                  {tr(label)}
                </option>
              ))}
            </select>
          );
        return piece ? <span key={i}>{piece}</span> : null;
      })}
    </div>
  );
}
