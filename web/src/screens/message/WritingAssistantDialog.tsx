// The writing assistance: a draft from a description, the message in another tone, or its translation. The
// proposal changes nothing until the user replaces the message with it or adds it at the end.
import { Sparkles, TriangleAlert } from 'lucide-react';
import { useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { assistApi } from '../../foundation/bridge/operations';
import { tr, trRich } from '../../foundation/i18n';
import { ToolDialog } from '../../widgets/ToolDialog';
import './assist.css';
import { aiArgs, aiLanguages, canGenerate, initialSettings, titleOf, writingTones, type AssistMode, type AssistSettings } from './assist';

export interface WritingAssistantDialogProps {
  mode: AssistMode;
  text: string;
  onReplace: (proposal: string) => void;
  onAppend: (proposal: string) => void;
  onClose: () => void;
}

function LanguageSelect({ value, onChange }: { value: string; onChange: (code: string) => void }) {
  return (
    <select value={value} onChange={(e) => onChange(e.target.value)}>
      {aiLanguages.map((l) => (
        <option key={l.code} value={l.code}>
          {tr(l.name)}
        </option>
      ))}
    </select>
  );
}

export function WritingAssistantDialog({ mode, text, onReplace, onAppend, onClose }: WritingAssistantDialogProps) {
  const { action } = mode;
  const [settings, setSettings] = useState<AssistSettings>(() => initialSettings(mode));
  const [proposal, setProposal] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const set = (next: Partial<AssistSettings>) => setSettings((s) => ({ ...s, ...next }));
  const blankText = text.trim() === '';

  const generate = () => {
    setRunning(true);
    setError(null);
    assistApi.ai(aiArgs(action, text, settings)).then(
      (answer) => {
        setProposal(answer);
        setRunning(false);
      },
      (e: unknown) => {
        setError(errorText(e));
        setRunning(false);
      },
    );
  };

  const generateLabel = running ? tr('Génération…') : proposal === null ? tr('Générer') : tr('Proposer autre chose');

  return (
    <ToolDialog
      title={titleOf(action)}
      icon={<Sparkles size={16} aria-hidden className="ico-violet" />}
      onClose={onClose}
      className="assist-dialog"
      footer={
        <>
          <button type="button" className={proposal === null ? 'btn btn-primary' : 'btn'} disabled={!canGenerate(action, text, settings, running)} onClick={generate}>
            {generateLabel}
          </button>
          <span className="assist-foot-gap" />
          {proposal !== null && action === 'message' && !blankText ? (
            <button type="button" className="btn" onClick={() => onAppend(proposal)}>
              {tr('Ajouter à la fin')}
            </button>
          ) : null}
          {proposal !== null ? (
            <button type="button" className="btn btn-primary" onClick={() => onReplace(proposal)}>
              {tr('Remplacer le message')}
            </button>
          ) : null}
          <button type="button" className="btn" onClick={onClose}>
            {tr('Fermer')}
          </button>
        </>
      }
    >
      {action === 'message' ? (
        <>
          <label className="tool-field">
            {tr('Décrivez le SMS à rédiger (objet, offre, date, ton…) :')}
            <textarea
              className="field assist-description"
              rows={3}
              autoFocus
              value={settings.description}
              placeholder={tr('Exemple : -20 % sur toute la boutique ce week-end, pour nos clients fidèles')}
              onChange={(e) => set({ description: e.target.value })}
            />
          </label>
          <div className="assist-row">
            <label className="check-line">{trRich('Langue : {select}', { select: <LanguageSelect value={settings.lng} onChange={(lng) => set({ lng })} /> })}</label>
            <label className="check-line">
              <input type="checkbox" checked={settings.emojis} onChange={(e) => set({ emojis: e.target.checked })} />
              {tr('Avec des emojis (moins de caractères par SMS)')}
            </label>
          </div>
        </>
      ) : action === 'tone' ? (
        <label className="check-line">
          {trRich('Ton : {select}', {
            select: (
              <select value={settings.tone} onChange={(e) => set({ tone: e.target.value })}>
                {writingTones.map((t) => (
                  <option key={t.value} value={t.value}>
                    {tr(t.option)}
                  </option>
                ))}
              </select>
            ),
          })}
        </label>
      ) : (
        <label className="check-line">{trRich('Traduire en : {select}', { select: <LanguageSelect value={settings.lng} onChange={(lng) => set({ lng })} /> })}</label>
      )}
      {action !== 'message' && blankText ? (
        <p className="notice-line">
          <TriangleAlert size={14} aria-hidden />
          {tr('Le message est vide.')}
        </p>
      ) : null}
      {error !== null ? (
        <p className="notice-line" role="alert">
          <TriangleAlert size={14} aria-hidden />
          {error}
        </p>
      ) : null}
      {proposal !== null ? (
        <div className="assist-proposal">
          <span className="muted">{tr('Proposition (vérifiez-la, champs de fusion compris) :')}</span>
          <div className="phone-bubble selectable" data-testid="assist-proposal">
            {proposal}
          </div>
        </div>
      ) : null}
      <p className="muted assist-hint">{tr('Réservé aux comptes qui ont du crédit.')}</p>
    </ToolDialog>
  );
}
