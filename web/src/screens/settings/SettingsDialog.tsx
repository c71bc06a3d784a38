// "Tolvix : options": the application settings by tab, edited on a copy and saved together on "OK"; only the
// clearing of the recent campaigns happens at once. Escape does not close it.
import { useId, useState } from 'react';
import { errorText, insideApp } from '../../foundation/bridge';
import { clearRecents } from '../../foundation/bridge/operations';
import { confirmDanger } from '../../foundation/dialogs';
import { openAccountPage, pickFolder, revealInFolder } from '../../foundation/files';
import { markText, tr, trRich, useLanguage } from '../../foundation/i18n';
import type { AppOptions } from '../../foundation/settings';
import { backEnd, notBuiltTitle } from '../../shell/registry';
import { DialogFrame, DialogHead } from '../../widgets/DialogFrame';
import { Spinner } from '../../widgets/Spinner';
import { anonymizeOf, maxMonths, readMonths, settingsTabs, type AnonymizeRecord, type SettingsTab } from './model';
import { OptionsError, OptionsLoading } from './FormState';
import { NetworkDiagnosis } from './NetworkDiagnosis';
import { ProxySettings } from './ProxySettings';
import { useOptionsForm } from './useOptionsForm';
import './settings.css';

export interface SettingsDialogProps {
  firstTab: SettingsTab;
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

type Edit = (change: Partial<AppOptions>) => void;

const startupChoices = [
  { id: 'home', label: markText("Afficher l'accueil (campagnes récentes, envois planifiés, crédit)") },
  { id: 'new', label: markText('Ouvrir une nouvelle campagne') },
  { id: 'last', label: markText('Rouvrir la dernière campagne') },
] as const;

function GeneralTab({ options, edit, onToast }: { options: AppOptions; edit: Edit; onToast: SettingsDialogProps['onToast'] }) {
  const language = useLanguage();
  const name = useId();
  const folder = options.campaignsFolder ?? '';
  const clear = async () => {
    const sure = await confirmDanger(
      tr('Campagnes récentes'),
      tr('Effacer la liste des campagnes récentes ? Les fichiers ne sont pas supprimés.'),
      tr('Effacer'),
    );
    if (!sure) return;
    try {
      await clearRecents();
      onToast(tr('Liste des campagnes récentes effacée.'));
    } catch (failure) {
      onToast(errorText(failure), true);
    }
  };
  const updateCheckTitle = backEnd.updateCheck ? undefined : notBuiltTitle();
  return (
    <>
      <section className="settings-section">
        <h3>{tr('Langue')}</h3>
        <div className="settings-inline">
          <span>{trRich('{language} (celle de votre compte)', { language: <strong>{language === 'en' ? 'English' : 'Français'}</strong> })}</span>
          <button type="button" className="btn btn-small" onClick={() => openAccountPage('profile').catch((f) => onToast(errorText(f), true))}>
            {tr('Changer dans votre profil…')}
          </button>
        </div>
        <p className="dialog-note">
          {tr(
            "La langue suit votre compte Dravem. Changée dans votre profil, elle s'applique à la prochaine connexion ou au prochain lancement de Tolvix.",
          )}
        </p>
      </section>
      <section className="settings-section">
        <h3>{tr('Au démarrage')}</h3>
        <div className="settings-choices" role="radiogroup" aria-label={tr('Au démarrage')}>
          {startupChoices.map((c) => (
            <label key={c.id} className="radio-line">
              <input type="radio" name={name} checked={(options.startup ?? 'home') === c.id} onChange={() => edit({ startup: c.id })} />
              {tr(c.label)}
            </label>
          ))}
        </div>
      </section>
      <section className="settings-section">
        <h3>{tr('Dossier des campagnes')}</h3>
        <p className="dialog-note">{tr("Proposé par « Ouvrir » et « Enregistrer sous ». Sans dossier choisi, c'est le dernier utilisé.")}</p>
        <div className="settings-inline">
          <input
            type="text"
            className="settings-folder"
            readOnly
            aria-label={tr('Dossier des campagnes')}
            placeholder={tr('(dernier dossier utilisé)')}
            value={folder}
          />
          <button
            type="button"
            className="btn btn-small"
            onClick={() =>
              void pickFolder(folder).then(
                (chosen) => chosen && edit({ campaignsFolder: chosen }),
                (f) => onToast(errorText(f), true),
              )
            }
          >
            {tr('Choisir…')}
          </button>
          {folder ? (
            <button type="button" className="btn btn-small" onClick={() => edit({ campaignsFolder: '' })}>
              {tr('Retirer')}
            </button>
          ) : null}
        </div>
      </section>
      <section className="settings-section">
        <h3>{tr('Campagnes récentes')}</h3>
        <div>
          <button type="button" className="btn btn-small" onClick={() => void clear()}>
            {tr('Effacer la liste des campagnes récentes…')}
          </button>
        </div>
      </section>
      <section className="settings-section">
        <h3>{tr('Mises à jour')}</h3>
        <label className="check-line" title={updateCheckTitle}>
          <input
            type="checkbox"
            disabled={!backEnd.updateCheck}
            checked={options.checkUpdates !== false}
            onChange={(e) => edit({ checkUpdates: e.target.checked })}
          />
          {tr('Rechercher une nouvelle version au démarrage')}
        </label>
        <p className="dialog-note">
          {tr('Une nouvelle version est toujours proposée, jamais installée sans votre accord. « À propos » permet aussi de la rechercher.')}
        </p>
      </section>
    </>
  );
}

function SendTab({ options, edit }: { options: AppOptions; edit: Edit }) {
  return (
    <section className="settings-section">
      <h3>{tr('Enregistrement')}</h3>
      <label className="check-line">
        <input type="checkbox" checked={options.autoSaveOnSend !== false} onChange={(e) => edit({ autoSaveOnSend: e.target.checked })} />
        {tr('Enregistrer automatiquement la campagne avant et après un envoi')}
      </label>
      <p className="dialog-note">
        {tr(
          "L'historique des envois est rangé dans le fichier de la campagne : l'enregistrer tout de suite évite de le perdre. Une campagne jamais enregistrée ne l'est pas automatiquement.",
        )}
      </p>
    </section>
  );
}

// The months while the user types them: the record takes every keystroke's reading, the field keeps the text.
function MonthsField({ value, disabled, onChange }: { value: number; disabled: boolean; onChange: (months: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      type="number"
      className="months-field"
      min={1}
      max={maxMonths}
      aria-label={tr('Mois')}
      disabled={disabled}
      value={typed ?? String(value)}
      onChange={(e) => {
        setTyped(e.target.value);
        onChange(readMonths(e.target.value));
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

function AnonymizeTab({ options, edit }: { options: AppOptions; edit: Edit }) {
  const anonymize = anonymizeOf(options);
  const set = (change: Partial<AnonymizeRecord>) => edit({ anonymize: { ...anonymize, ...change } });
  const months = <MonthsField value={anonymize.months} disabled={!anonymize.enabled} onChange={(m) => set({ months: m })} />;
  return (
    <section className="settings-section">
      <h3>{tr('Anonymisation des campagnes envoyées')}</h3>
      <p className="dialog-note">
        {tr(
          "Pour les campagnes dont le dernier envoi est ancien, la liste des destinataires, les numéros de l'historique et les réponses reçues sont effacés à l'ouverture de la campagne. Les comptages d'envoi restent ; les résultats détaillés par destinataire ne sont plus disponibles. La campagne est ensuite enregistrée.",
        )}
      </p>
      <label className="check-line">
        <input type="checkbox" checked={anonymize.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        {tr("Activer l'anonymisation")}
      </label>
      <div className={anonymize.enabled ? 'settings-inline indented' : 'settings-inline indented dim'}>
        {trRich('Pour les campagnes envoyées depuis plus de {months} mois', { months })}
      </div>
      <label className="check-line indented">
        <input type="checkbox" disabled={!anonymize.enabled} checked={anonymize.ask} onChange={(e) => set({ ask: e.target.checked })} />
        {tr("Poser la question à l'ouverture de la campagne (sinon : automatique)")}
      </label>
    </section>
  );
}

function AdvancedTab({ options, edit, logDir, onToast }: { options: AppOptions; edit: Edit; logDir: string | null; onToast: SettingsDialogProps['onToast'] }) {
  const openLog = () => {
    if (!logDir) return;
    if (!insideApp()) {
      onToast(tr('Journal : {path}', { path: logDir }), true);
      return;
    }
    revealInFolder(logDir).catch((f) => onToast(errorText(f), true));
  };
  return (
    <section className="settings-section">
      <h3>{tr('Journal de diagnostic')}</h3>
      <label className="check-line">
        <input type="checkbox" checked={options.diagnosticLog === true} onChange={(e) => edit({ diagnosticLog: e.target.checked })} />
        {tr('Activer le journal de diagnostic')}
      </label>
      <p className="dialog-note">
        {tr(
          "Note les échanges avec l'API (adresse, résultat, durée) et les erreurs, sans aucune donnée de destinataire ni mot de passe. À activer si le support Dravem vous le demande.",
        )}
      </p>
      <div>
        <button type="button" className="btn btn-small" disabled={!logDir} onClick={openLog}>
          {tr('Ouvrir le dossier du journal')}
        </button>
      </div>
    </section>
  );
}

export function SettingsDialog({ firstTab, onToast, onClose }: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTab>(firstTab);
  const form = useOptionsForm();
  const titleId = useId();
  const { loaded, edited, proxy, saving } = form;
  const ready = loaded && edited && proxy;

  const ok = async () => {
    if (await form.save()) onClose();
  };

  return (
    <DialogFrame className="dialog settings-dialog" labelledBy={titleId} onEscape={saving ? undefined : onClose}>
      <DialogHead className="dialog-head settings-head" titleId={titleId} title={tr('Tolvix : options')} onClose={onClose} closeDisabled={saving} />
      {ready ? (
        <div className="settings-main">
          <div className="settings-tabs" role="tablist" aria-orientation="vertical">
            {settingsTabs.map((t) => (
              <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} className="settings-tab" onClick={() => setTab(t.id)}>
                {tr(t.label)}
              </button>
            ))}
          </div>
          <div className="settings-page" role="tabpanel">
            {tab === 'general' ? <GeneralTab options={edited} edit={form.edit} onToast={onToast} /> : null}
            {tab === 'send' ? <SendTab options={edited} edit={form.edit} /> : null}
            {tab === 'anonymize' ? <AnonymizeTab options={edited} edit={form.edit} /> : null}
            {tab === 'connection' ? (
              <>
                <ProxySettings
                  proxy={proxy}
                  onChange={form.setProxy}
                  password={form.password}
                  onPassword={form.setPassword}
                  hasPassword={loaded.hasProxyPassword}
                />
                <NetworkDiagnosis proxy={proxy} />
              </>
            ) : null}
            {tab === 'advanced' ? <AdvancedTab options={edited} edit={form.edit} logDir={loaded.logDir} onToast={onToast} /> : null}
          </div>
        </div>
      ) : (
        <OptionsLoading form={form} />
      )}
      <OptionsError form={form} />
      <div className="dialog-footer">
        {ready ? (
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void ok()}>
            {saving ? <Spinner size={14} /> : null}
            {tr('OK')}
          </button>
        ) : null}
        <button type="button" className="btn" disabled={saving} onClick={onClose}>
          {tr('Annuler')}
        </button>
      </div>
    </DialogFrame>
  );
}
