// The Message step: the SMS text with its fields and emoji, its count and advice, the sender, the options and
// the strategy. Every change reaches the campaign through useMessageSync; the count comes from useSmsAnalysis.
import { ChevronDown, RotateCw, type LucideIcon } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject, type ReactNode, type Ref } from 'react';
import { errorText } from '../../foundation/bridge';
import { accountApi, assistApi } from '../../foundation/bridge/operations';
import type { DocInfo, Message } from '../../foundation/bridge/records';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trCount, trRich } from '../../foundation/i18n';
import { customSenderCaution } from '../../foundation/labels';
import { backEnd, dialogs, notBuiltTitle, type ToastOptions } from '../../shell/registry';
import type { Command } from '../../widgets/commands';
import { PopupMenu, type MenuItem } from '../../widgets/PopupMenu';
import { Spinner } from '../../widgets/Spinner';
import { appended, shortenedReport, writingTones, type AssistMode } from './assist';
import { messageCommands } from './commands';
import { EmojiPicker } from './EmojiPicker';
import { FunctionsEditor } from './FunctionsEditor';
import { InfoPopover } from './InfoPopover';
import {
  adviceFor,
  applySubstitutions,
  figuresOf,
  franceStopMention,
  hasMergeField,
  hasShortenableLink,
  insertAt,
  maxParts,
  otherStopMention,
  senderWarning,
  stopApplies,
  type AccountSenders,
} from './message';
import { useMessageSync } from './useMessageSync';
import { useSmsAnalysis } from './useSmsAnalysis';
import { WritingAssistantDialog } from './WritingAssistantDialog';
import './message.css';

export interface MessageEditorProps {
  info: DocInfo;
  onInfo: (info: DocInfo) => void;
  onToast: (text: string, long?: boolean, options?: ToastOptions) => void;
  flushRef: MutableRefObject<(() => Promise<void>) | null>;
  onPreview: (index: number) => void;
  onSenders: () => void;
}

type Popup = { kind: 'fields' | 'emoji' | 'tones'; x: number; y: number };

const noSenders: AccountSenders = { ok: [], pending: [], blocked: [] };
const menuGap = 2;

const senderWarnings = {
  pending: () => tr('En attente de validation par Dravem : il ne peut pas encore servir.'),
  blocked: () => tr('Cet expéditeur a été refusé.'),
  unknown: () => tr("Cet expéditeur n'est pas (ou plus) validé sur votre compte : choisissez-en un autre, ou déclarez-le (Gérer mes expéditeurs)."),
};

function useAccountSenders() {
  const [senders, setSenders] = useState<AccountSenders>(noSenders);
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(() => {
    if (!backEnd.account) return;
    accountApi.senders().then(
      (s) => {
        setSenders(s);
        setError(null);
      },
      (e: unknown) => setError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    read();
    window.addEventListener('focus', read);
    return () => window.removeEventListener('focus', read);
  }, [read]);
  return { senders, error, read };
}

function ToolButton({ command, show, keepFocus = false, buttonRef }: { command: Command; show?: string; keepFocus?: boolean; buttonRef?: Ref<HTMLButtonElement> }) {
  const Icon = command.icon as LucideIcon;
  return (
    <button
      ref={buttonRef}
      type="button"
      className="tb-button"
      data-show={show}
      disabled={command.enabled === false}
      title={command.title}
      // The text area keeps the focus and its selection, where the field or emoji goes.
      onMouseDown={keepFocus ? (e) => e.preventDefault() : undefined}
      onClick={command.run}
    >
      <Icon size={16} aria-hidden /> {command.label}
      {keepFocus ? <ChevronDown size={13} aria-hidden /> : null}
    </button>
  );
}

function Option({ title, checked, onChange, show, children }: { title: string; checked: boolean; onChange: (on: boolean) => void; show?: string; children?: ReactNode }) {
  return (
    <div className="msg-option" data-show={show}>
      <label>
        <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
        <strong>{title}</strong> <span className="muted">{'— ' + tr('optionnel')}</span>
      </label>
      {children}
    </div>
  );
}

export function MessageEditor({ info, onInfo, onToast, flushRef, onPreview, onSenders }: MessageEditorProps) {
  const { edited, customSender, change, flush, saveNow } = useMessageSync(info.message, onInfo, onToast);
  const { senders, error: sendersError, read: readSenders } = useAccountSenders();
  const stop = stopApplies(edited, customSender);
  const { analysis, gsmPreview } = useSmsAnalysis(edited.text, edited.encoding, stop);
  const [popup, setPopup] = useState<Popup | null>(null);
  const [functionsOpen, setFunctionsOpen] = useState(false);
  const [assist, setAssist] = useState<AssistMode | null>(null);
  const [shortening, setShortening] = useState(false);
  const textArea = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    flushRef.current = flush;
    return () => {
      if (flushRef.current === flush) flushRef.current = null;
    };
  }, [flush, flushRef]);

  const insert = (piece: string) => {
    const ta = textArea.current;
    const at = insertAt(edited.text, ta ? ta.selectionStart : null, ta ? ta.selectionEnd : null, piece);
    change({ text: at.text });
    requestAnimationFrame(() => {
      textArea.current?.focus();
      textArea.current?.setSelectionRange(at.caret, at.caret);
    });
  };

  // Through the text area's own editing, so that its undo brings back the text as it was.
  const typeText = (next: string) => {
    const ta = textArea.current;
    if (ta) {
      ta.focus();
      ta.select();
      if (typeof document.execCommand === 'function' && document.execCommand('insertText', false, next)) return;
    }
    change({ text: next });
  };

  const shorten = async () => {
    setShortening(true);
    try {
      if (!(await saveNow())) return;
      const reply = await assistApi.shortenLinks();
      onInfo(reply.info);
      onToast(shortenedReport(reply.shortened.length, reply.skipped.length));
    } catch (e) {
      onToast(errorText(e), true, { level: 'error' });
    } finally {
      setShortening(false);
    }
  };

  const fieldsButton = useRef<HTMLButtonElement>(null);
  const emojiButton = useRef<HTMLButtonElement>(null);
  const tonesButton = useRef<HTMLButtonElement>(null);
  const openUnder = (kind: Popup['kind'], button: HTMLButtonElement | null) => {
    const r = button?.getBoundingClientRect();
    if (r) setPopup({ kind, x: r.left, y: r.bottom + menuGap });
  };

  const commands = messageCommands({
    previewOffered: Boolean(dialogs.preview),
    canShorten: hasShortenableLink(edited.text) && !shortening,
    textBlank: edited.text.trim() === '',
    openFields: () => openUnder('fields', fieldsButton.current),
    openEmoji: () => openUnder('emoji', emojiButton.current),
    shorten: () => void shorten(),
    write: () => setAssist({ action: 'message' }),
    openTones: () => openUnder('tones', tonesButton.current),
    translate: () => setAssist({ action: 'translate' }),
    preview: () => void saveNow().then((saved) => saved && onPreview(0)),
  });

  const fieldItems = (): MenuItem[] => {
    const field = (name: string, separatorBefore = false): MenuItem => ({ label: name, separatorBefore, onClick: () => insert(`{{${name}}}`) });
    return [
      ...(info.columns.length > 0 ? info.columns.map((c) => field(c.label)) : [{ label: tr('Aucune colonne dans la liste'), disabled: true }]),
      ...info.functions.map((name, i) => field(name, i === 0)),
      ...info.dateFields.map((name, i) => field(name, i === 0)),
      { label: tr('Numéro du destinataire (phone)'), separatorBefore: true, onClick: () => insert('{{phone}}') },
      { label: tr('Gérer mes fonctions…'), separatorBefore: true, onClick: () => setFunctionsOpen(true) },
    ];
  };

  const figures = figuresOf(analysis);
  const advice = adviceFor(analysis, edited.encoding);
  const merged = hasMergeField(edited.text);
  const prefix = merged ? '∼ ' : '';
  const blank = edited.text.trim() === '';
  const senderName = (edited.sender ?? '').trim();
  const warning = senderWarning(edited.sender, customSender, senders, sendersError !== null);
  const validated = useMemo(() => senders.ok.find((s) => s.trim().toLowerCase() === senderName.toLowerCase()), [senders.ok, senderName]);

  const setCustomSender = (on: boolean) =>
    on ? change({ sender: edited.sender || senders.ok[0] || '', allowReply: false }, true) : change({ sender: null }, false);
  const setAllowReply = (on: boolean) => (on ? change({ allowReply: true, sender: null }, false) : change({ allowReply: false }));

  const joined = (chars: string[]) => chars.join(' ');
  const adviceLine = (() => {
    if (!advice) return null;
    if (advice.kind === 'tooLong')
      return (
        <p className="msg-advice ko">
          {'⚠ ' + tr("Message trop long : {parts} SMS, la limite est de {max}. Raccourcissez-le pour pouvoir l'envoyer.", { parts: formatNumber(advice.parts), max: maxParts })}
        </p>
      );
    if (advice.kind === 'gsmLoses')
      return (
        <p className="msg-advice ko">
          {'⚠ ' + tr('Certains caractères seront remplacés ou retirés : {chars}', { chars: joined(advice.chars) }) + ' — '}
          <button type="button" className="btn btn-link" onClick={() => change({ encoding: 'auto' })}>
            {tr('Repasser en automatique')}
          </button>
        </p>
      );
    const n = advice.chars.length;
    const values = { chars: joined(advice.chars), parts: formatNumber(advice.parts), gsm: formatNumber(advice.gsm) };
    return (
      <p className="msg-advice warn">
        {'⚠ ' + trCount(n, '« {chars} » fait passer le message à {parts} SMS au lieu de {gsm}.', '« {chars} » font passer le message à {parts} SMS au lieu de {gsm}.', values) + ' '}
        {advice.replace && analysis ? (
          <>
            {'— '}
            <button type="button" className="btn btn-link" onClick={() => change({ text: applySubstitutions(edited.text, analysis.substitutions) })}>
              {tr('Remplacer automatiquement')}
            </button>
          </>
        ) : (
          trCount(n, 'Retirez-le pour revenir à {gsm} SMS.', 'Retirez-les pour revenir à {gsm} SMS.', values)
        )}
      </p>
    );
  })();

  const counter =
    `${prefix}${formatNumber(figures.chars)} / ${prefix}${formatNumber(figures.capacity)}` +
    (figures.parts > 0 ? ' · ' + tr('{n} SMS', { n: prefix + formatNumber(figures.parts) }) : '');

  const bubble = gsmPreview ?? (blank ? null : edited.text + (stop ? franceStopMention : ''));
  const phoneSender = customSender && senderName !== '' ? senderName : 'Tolvix';
  const sendersBuilt = backEnd.account;

  return (
    <div className="message-page">
      <section className="msg-card msg-compose">
        {/* Across the card, above the text and its preview, so that its buttons keep one line. */}
        <div className="msg-toolbar" role="toolbar">
          <ToolButton command={commands.fields} show="functions" keepFocus buttonRef={fieldsButton} />
          <ToolButton command={commands.emoji} keepFocus buttonRef={emojiButton} />
          <span data-show="shorten">
            <ToolButton command={commands.shorten} />
          </span>
          <span className="tb-separator" aria-hidden />
          <ToolButton command={commands.write} />
          <ToolButton command={commands.rephrase} buttonRef={tonesButton} />
          <ToolButton command={commands.translate} />
        </div>
        <div className="msg-main">
          <textarea
            ref={textArea}
            className="field msg-text"
            data-show="text"
            value={edited.text}
            spellCheck
            aria-label={tr('Texte du SMS')}
            placeholder={tr('Saisissez votre SMS. Insérez des champs de personnalisation avec le bouton « Champs ».')}
            onChange={(e) => change({ text: e.target.value })}
            onBlur={() => void saveNow()}
          />
          <div className="msg-foot">
            {adviceLine}
            <div className="msg-counter-row">
              <span className={figures.tooLong ? 'msg-counter ko' : 'msg-counter'} data-testid="sms-counter">
                {counter}
              </span>
              <span data-show="encoding">
                <InfoPopover label={tr('Encodage et longueur des SMS')} help>
                  <p>
                    {trRich(
                      'Un SMS standard (GSM) peut contenir {gsm}. Certains caractères spéciaux (emojis, accents rares…) demandent le mode Unicode, qui réduit la limite à {unicode} par SMS.',
                      { gsm: <strong>{tr('160 caractères')}</strong>, unicode: <strong>{tr('70 caractères')}</strong> },
                    )}
                  </p>
                </InfoPopover>
              </span>
            </div>
            <div className="msg-encoding" role="group" aria-label={tr("Mode d'encodage")}>
              <span>{tr("Mode d'encodage")}</span>
              {(
                [
                  ['auto', tr('Automatique')],
                  ['gsm', tr('GSM')],
                  ['unicode', tr('Unicode')],
                ] as [Message['encoding'], string][]
              ).map(([encoding, label]) => (
                <button key={encoding} type="button" className="toggle" aria-pressed={edited.encoding === encoding} onClick={() => change({ encoding })}>
                  {label}
                </button>
              ))}
              {analysis ? (
                <span className="msg-detected">
                  {tr('Détecté :')} <span className="badge">{analysis.encoding === 'gsm' ? tr('GSM') : tr('Unicode')}</span>
                </span>
              ) : null}
            </div>
            {analysis && analysis.parts > 1 ? (
              <p className="muted">
                {tr('SMS long : la limite passe à {segment} caractères par SMS au lieu de {max}.', { segment: analysis.perPart, max: analysis.perSms })}
              </p>
            ) : null}
            {merged ? (
              <p className="muted">
                {tr('Message personnalisé : le compteur est approximatif, les champs de fusion ne sont pas comptés. « Aperçu par destinataire » montre le texte exact.')}
              </p>
            ) : null}
          </div>
          {stop ? (
            <div className="msg-stop" role="note">
              <p>{tr('Expéditeur personnalisé et stratégie commerciale : une mention de désabonnement est ajoutée automatiquement, selon le pays du destinataire :')}</p>
              <p>{'• ' + tr('France : {mention}', { mention: franceStopMention.slice(1) })}</p>
              <p>{'• ' + tr('Autres destinations : {mention}', { mention: otherStopMention })}</p>
            </div>
          ) : null}
          <div className="msg-options">
            <Option title={tr("Personnaliser l'expéditeur")} checked={customSender} onChange={setCustomSender}>
              {customSender ? (
                <>
                  <div className="msg-sender-row" data-show="sender">
                    <select aria-label={tr('Expéditeur')} value={validated ?? senderName} onChange={(e) => change({ sender: e.target.value, allowReply: false })}>
                      <option value="" disabled>
                        {senders.ok.length > 0 ? tr('Choisissez un expéditeur…') : tr('Aucun expéditeur validé sur votre compte')}
                      </option>
                      {senderName !== '' && !validated ? <option value={senderName}>{tr('{sender} (non validé)', { sender: senderName })}</option> : null}
                      {senders.ok.map((s) => (
                        <option key={s} value={s}>
                          {s}
                        </option>
                      ))}
                    </select>
                    <button
                      type="button"
                      className="btn btn-small"
                      disabled={!dialogs.senders}
                      title={dialogs.senders ? tr('Ajouter ou retirer des expéditeurs du compte') : notBuiltTitle()}
                      onClick={onSenders}
                    >
                      {tr('Gérer mes expéditeurs')}
                    </button>
                    <button
                      type="button"
                      className="icon-button square"
                      disabled={!sendersBuilt}
                      title={sendersBuilt ? tr('Relire les expéditeurs du compte') : notBuiltTitle()}
                      aria-label={tr('Relire les expéditeurs')}
                      onClick={readSenders}
                    >
                      <RotateCw size={14} aria-hidden />
                    </button>
                    <InfoPopover label={tr('Expéditeur personnalisé')}>
                      <p>{tr('Avec un expéditeur personnalisé, vos destinataires ne peuvent pas répondre.')}</p>
                      <p>{tr(customSenderCaution)}</p>
                      {senders.pending.length > 0 ? <p>{tr('En attente de validation : {senders}.', { senders: senders.pending.join(', ') })}</p> : null}
                      {senders.blocked.length > 0 ? <p>{tr('Refusés : {senders}.', { senders: senders.blocked.join(', ') })}</p> : null}
                    </InfoPopover>
                  </div>
                  {warning ? <p className="msg-sender-warning warn">{senderWarnings[warning]()}</p> : null}
                  {sendersError !== null ? (
                    <p className="msg-sender-warning ko">{tr('Expéditeurs du compte non lus ({error}) : cliquez sur ↻ pour réessayer.', { error: sendersError })}</p>
                  ) : null}
                </>
              ) : null}
            </Option>
            <Option title={tr('Autoriser les réponses')} checked={edited.allowReply} onChange={setAllowReply}>
              <p className="muted">
                {tr('Les destinataires peuvent répondre au SMS ; leurs réponses apparaissent dans les résultats de la campagne.')}
                {edited.allowReply ? ' ' + tr("L'envoi utilise un numéro court : l'expéditeur personnalisé est incompatible avec les réponses.") : ''}
              </p>
            </Option>
            <Option title={tr('Appel vocal pour les numéros fixes français')} checked={edited.vocalization} onChange={(on) => change({ vocalization: on })} show="vocalization">
              <p className="muted">{tr('Les numéros de fixes de France métropolitaine reçoivent le message lu par une voix de synthèse.')}</p>
            </Option>
          </div>
        </div>
        <aside className="msg-side">
          <div className="msg-side-label">{tr('Aperçu SMS')}</div>
          <div className="phone-mock">
            <div className="phone-sender">{phoneSender}</div>
            <div className={bubble === null ? 'phone-bubble placeholder' : 'phone-bubble'} data-testid="sms-bubble">
              {bubble ?? tr('Le contenu de votre SMS s\'affichera ici…')}
            </div>
          </div>
          <button type="button" className="btn btn-link" disabled={commands.preview.enabled === false} title={commands.preview.title} onClick={commands.preview.run}>
            {commands.preview.label}
          </button>
        </aside>
      </section>
      <section className="msg-card msg-strategy" data-show="strategy">
        <h2>{tr("Stratégie d'envoi")}</h2>
        <div className="strategy-tiles" role="radiogroup" aria-label={tr("Stratégie d'envoi")}>
          {(
            [
              ['commercial', tr('Commerciale'), tr('Promotions, offres commerciales, newsletters SMS')],
              ['notification', tr('Notification'), tr('Alertes, confirmations, rappels de rendez-vous')],
            ] as [Message['strategy'], string, string][]
          ).map(([strategy, title, hint]) => (
            <label key={strategy} className={edited.strategy === strategy ? 'strategy-tile chosen' : 'strategy-tile'}>
              <input type="radio" name="strategy" checked={edited.strategy === strategy} onChange={() => change({ strategy })} />
              <strong>{title}</strong>
              <span className="muted">{hint}</span>
            </label>
          ))}
        </div>
      </section>
      {popup?.kind === 'fields' ? <PopupMenu items={fieldItems()} x={popup.x} y={popup.y} onClose={() => setPopup(null)} /> : null}
      {popup?.kind === 'emoji' ? <EmojiPicker x={popup.x} y={popup.y} onPick={insert} onClose={() => setPopup(null)} /> : null}
      {popup?.kind === 'tones' ? (
        <PopupMenu
          items={writingTones.map((t) => ({ label: tr(t.menu), onClick: () => setAssist({ action: 'tone', tone: t.value }) }))}
          x={popup.x}
          y={popup.y}
          onClose={() => setPopup(null)}
        />
      ) : null}
      {assist ? (
        <WritingAssistantDialog
          mode={assist}
          text={edited.text}
          // Typed once the dialog has gone and given the focus back, so that its focus trap keeps nothing.
          onReplace={(proposal) => {
            setAssist(null);
            requestAnimationFrame(() => typeText(proposal));
          }}
          onAppend={(proposal) => {
            setAssist(null);
            const next = appended(edited.text, proposal);
            requestAnimationFrame(() => typeText(next));
          }}
          onClose={() => setAssist(null)}
        />
      ) : null}
      {shortening ? (
        <div className="msg-busy" role="status">
          <Spinner size={14} />
          {tr('Raccourcissement des liens…')}
        </div>
      ) : null}
      {functionsOpen ? (
        <FunctionsEditor columns={info.columns} dateFields={info.dateFields} onInfo={onInfo} onToast={onToast} onClose={() => setFunctionsOpen(false)} />
      ) : null}
    </div>
  );
}
