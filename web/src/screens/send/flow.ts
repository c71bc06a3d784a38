// The sendings started from the send screen: the campaign's (checks, check list, cost by the service,
// confirmation, sending, outcome) and the test's. Each step ends the flow on a refusal or a failure; the screen
// hands in what the flow may touch, so that the flow holds no state of its own.
import { errorText } from '../../foundation/bridge';
import { docApi, sendApi, type SendChange } from '../../foundation/bridge/operations';
import type { BatchPlan, DocInfo, SendState } from '../../foundation/bridge/records';
import { askChoice, handFocusTo } from '../../foundation/dialogs';
import { openAccountPage } from '../../foundation/files';
import { formatDateTime } from '../../foundation/format/dates';
import { parseDecimal } from '../../foundation/format/numbers';
import { tr, trCount } from '../../foundation/i18n';
import { creditText } from '../../shell/credit';
import { focusKeys, type ToastOptions } from '../../shell/registry';
import { confirmation, goesByBatches, outcomeToast, scheduleProblem, testOutcomeText, type ProgressKind, type WhenMode } from './send';
import type { SendingGroup } from './sendings';

export interface FlowContext {
  // Runs one step under its busy label; a failure is shown in a long toast and gives null.
  step: <T>(label: string, work: () => Promise<T>) => Promise<T | null>;
  toast: (text: string, long?: boolean, options?: ToastOptions) => void;
  progress: (kind: ProgressKind | null) => void;
  // The reply of a sending: its info and send state, the estimate dropped or not.
  apply: (reply: SendChange, dropEstimate: boolean) => void;
  setState: (state: SendState) => void;
  onInfo: (info: DocInfo) => void;
  onSent: () => void;
  // The pre-send check list, absent until it is built: the flow then goes on without it.
  checks?: (scheduledAt: string | null) => Promise<boolean>;
}

export interface CampaignSending {
  mode: WhenMode;
  input: string;
  scheduledAt: string | null;
  account: string | null;
  batchesOn: boolean;
  plan: BatchPlan | null;
}

export async function sendCampaign(ctx: FlowContext, s: CampaignSending, now: Date = new Date()): Promise<void> {
  if (s.mode === 'later') {
    const problem = scheduleProblem(s.input, now);
    if (problem) return ctx.toast(problem);
  }
  const scheduledAt = s.mode === 'later' ? s.scheduledAt : null;
  if (ctx.checks) {
    const goOn = await ctx.step(tr('Vérifications avant envoi…'), () => ctx.checks!(scheduledAt));
    if (!goOn) return;
  }
  const cost = await ctx.step(tr("Calcul du coût par l'API…"), () => sendApi.apiCost(scheduledAt));
  if (!cost) return;
  if (cost.insufficientCredits) {
    const text =
      tr('Cet envoi coûte {cost}, et votre solde est de {balance}.', {
        cost: creditText(parseDecimal(cost.totalCost)),
        balance: creditText(parseDecimal(cost.credits)),
      }) +
      '\n\n' +
      tr('Achetez du crédit sur votre compte, ou réduisez le nombre de destinataires (filtres) ou la longueur du message.');
    const answer = await askChoice({
      title: tr('Crédit insuffisant'),
      text,
      warning: true,
      buttons: [
        { id: 'buy', label: tr('Obtenir du crédit'), primary: true },
        { id: 'close', label: tr('Fermer') },
      ],
    });
    if (answer === 'buy') await openAccountPage('product').catch((e: unknown) => ctx.toast(errorText(e), true));
    return;
  }
  if (cost.ok === 0) {
    return ctx.toast(
      tr('Aucun numéro ne serait accepté par le serveur (désabonnés, NPAI, destinations non couvertes ou numéros invalides).'),
      true,
    );
  }
  const byBatches = goesByBatches(s.batchesOn, s.plan);
  const asked = confirmation(cost, scheduledAt, byBatches ? s.plan : null);
  const answer = await askChoice({
    title: asked.title,
    text: asked.text,
    warning: true,
    buttons: [
      { id: 'go', label: asked.action, primary: true },
      { id: 'cancel', label: tr('Annuler') },
    ],
    focus: 'cancel',
  });
  if (answer !== 'go') return;
  const reply = await ctx.step(tr('Envoi de la campagne…'), async () => {
    try {
      return await withProgress(ctx, { test: false, scheduled: byBatches || scheduledAt !== null }, () =>
        sendApi.send('real', scheduledAt, s.account),
      );
    } catch (e) {
      // What left before the failure is recorded in the campaign: the screen shows it before the message.
      await sendApi.state().then(ctx.setState, () => {});
      await docApi.info().then(ctx.onInfo, () => {});
      throw e;
    }
  });
  if (!reply) return;
  ctx.apply(reply, true);
  ctx.onSent();
  const outcome = outcomeToast(reply.result);
  ctx.toast(outcome.text, true, { level: outcome.level, action: { label: tr('Voir les résultats'), fix: 'page:results' } });
  handFocusTo(focusKeys.step('results'));
}

export async function sendTest(ctx: FlowContext, numbers: number): Promise<void> {
  const answer = await askChoice({
    title: tr('Envoyer le test ?'),
    text: trCount(
      numbers,
      'Le SMS part à {n} numéro de test, avec les valeurs du premier destinataire retenu pour les champs de fusion. C\'est un vrai envoi : chaque SMS est décompté de votre crédit.',
      'Le SMS part à {n} numéros de test, avec les valeurs du premier destinataire retenu pour les champs de fusion. C\'est un vrai envoi : chaque SMS est décompté de votre crédit.',
    ),
    buttons: [
      { id: 'go', label: tr('Envoyer le test'), primary: true },
      { id: 'cancel', label: tr('Annuler') },
    ],
  });
  if (answer !== 'go') return;
  const reply = await ctx.step(tr('Envoi du test…'), () => withProgress(ctx, { test: true, scheduled: false }, () => sendApi.send('test')));
  if (!reply) return;
  ctx.apply(reply, false);
  ctx.onSent();
  ctx.toast(testOutcomeText(reply.result), true);
  handFocusTo(focusKeys.send);
}

async function withProgress<T>(ctx: FlowContext, kind: ProgressKind, work: () => Promise<T>): Promise<T> {
  ctx.progress(kind);
  try {
    return await work();
  } finally {
    ctx.progress(null);
  }
}

export async function cancelGroup(ctx: FlowContext, group: SendingGroup): Promise<void> {
  const name = group.campaignName;
  const text =
    group.upcoming > 1
      ? trCount(
          group.upcoming,
          "{n} lot planifié de « {name} » ne partira pas. Le crédit correspondant est rendu ; ses destinataires redeviendront « pas encore envoyés ».",
          "{n} lots planifiés de « {name} » ne partiront pas. Le crédit correspondant est rendu ; leurs destinataires redeviendront « pas encore envoyés ».",
          { name },
        )
      : tr("L'envoi « {name} » prévu le {date} ne partira pas. Le crédit correspondant est rendu.", {
          name,
          date: formatDateTime(group.firstAt),
        });
  const answer = await askChoice({
    title: group.upcoming > 1 ? tr('Annuler les tranches à venir ?') : tr("Annuler l'envoi planifié ?"),
    text,
    warning: true,
    buttons: [
      { id: 'cancel', label: tr("Annuler l'envoi"), danger: true },
      { id: 'keep', label: tr('Garder') },
    ],
  });
  if (answer !== 'cancel') return;
  const reply = await ctx.step(tr('Annulation…'), () => sendApi.cancelScheduled(group.id));
  if (!reply) return;
  // The service's cancellations are reported even when the campaign could not be read back afterwards.
  if (reply.info && reply.send) ctx.apply(reply, false);
  ctx.onSent();
  const errors = reply.errors ?? [];
  const done = trCount(reply.cancelled, '{n} lot annulé.', '{n} lots annulés.');
  ctx.toast(errors.length > 0 ? `${done} ${errors.join(' ')}` : done, errors.length > 0);
}
