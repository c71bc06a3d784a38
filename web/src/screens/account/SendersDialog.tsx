// "Expéditeurs": the account's senders with their validation status, adding and deleting one, and the sender
// this workstation proposes on new campaigns.
import { MessageSquare, Plus, Star, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { accountApi } from '../../foundation/bridge/operations';
import type { Senders } from '../../foundation/bridge/records';
import { confirmDanger } from '../../foundation/dialogs';
import { markText, tr } from '../../foundation/i18n';
import { defaultSenderFor, setDefaultSender } from '../../foundation/settings';
import { AccountDialogFrame } from '../../widgets/AccountDialogFrame';
import { ErrorLine, RefreshButton } from './parts';
import { defaultIsStale, isKnownSender, refusalText, senderNameProblem, senderRows, type SenderStatus } from './model';

export interface SendersDialogProps {
  accountKey: string;
  // The open campaign's sender, proposed in the field unless the account already has it.
  suggestion: string;
  onToast: (text: string, long?: boolean) => void;
  onClose: () => void;
}

const statusLabels: Record<SenderStatus, { text: string; tone: string }> = {
  ok: { text: markText('Validé'), tone: 'tone-ok' },
  pending: { text: markText('En attente de validation'), tone: 'tone-warn' },
  blocked: { text: markText('Refusé'), tone: 'tone-ko' },
};

export function SendersDialog({ accountKey, suggestion, onToast, onClose }: SendersDialogProps) {
  const [senders, setSenders] = useState<Senders | null>(null);
  const [defaultSender, setDefault] = useState<string | null>(null);
  const [defaultKnown, setDefaultKnown] = useState(false);
  const [name, setName] = useState(suggestion.trim());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const nameRef = useRef(name);
  nameRef.current = name;
  const firstRead = useRef(true);

  const read = useCallback(async () => {
    try {
      const list = await accountApi.senders();
      setError(null);
      setSenders(list);
      // The campaign's sender is proposed only while the account does not have it yet.
      if (firstRead.current) {
        firstRead.current = false;
        const proposed = suggestion.trim();
        if (proposed !== '' && nameRef.current === proposed && isKnownSender(list, proposed)) setName('');
      }
    } catch (e) {
      setError(errorText(e));
    }
  }, [suggestion]);

  useEffect(() => {
    field.current?.focus();
    void read();
    void defaultSenderFor(accountKey).then((s) => {
      setDefault(s);
      setDefaultKnown(true);
    });
  }, [accountKey, read]);

  useEffect(() => {
    if (!senders || !defaultKnown || !defaultIsStale(senders, defaultSender)) return;
    setDefault(null);
    setDefaultSender(accountKey, null).catch(() => {});
  }, [senders, defaultKnown, defaultSender, accountKey]);

  const problem = senderNameProblem(name);
  const canAdd = name.trim() !== '' && problem === null && !busy;

  const add = async () => {
    if (!canAdd) return;
    const sender = name.trim();
    setBusy(true);
    setError(null);
    try {
      const reply = await accountApi.addSender(sender);
      const refused = refusalText(reply);
      if (!refused) {
        onToast(tr("Expéditeur « {sender} » ajouté. Il sera utilisable dès qu'Dravem l'aura validé (en général sous un jour ouvré).", { sender }), true);
        setName('');
      }
      await read();
      // Set after the list is read again, which clears the dialog's error: the refusal must stay in view.
      if (refused) setError(refused);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (sender: string) => {
    const confirmed = await confirmDanger(
      tr('Supprimer cet expéditeur ?'),
      tr('« {sender} » ne pourra plus servir d\'expéditeur à vos campagnes, jusqu\'à un nouvel ajout et une nouvelle validation.', { sender }),
      tr('Supprimer'),
    );
    if (!confirmed) return;
    setBusy(true);
    try {
      await accountApi.removeSender(sender);
      onToast(tr('Expéditeur « {sender} » supprimé.', { sender }));
      await read();
    } catch (e) {
      onToast(errorText(e), true);
    } finally {
      setBusy(false);
    }
  };

  const toggleDefault = async (sender: string, isDefault: boolean) => {
    try {
      await setDefaultSender(accountKey, isDefault ? null : sender);
      setDefault(isDefault ? null : sender);
      onToast(
        isDefault
          ? tr('« {sender} » n\'est plus proposé par défaut.', { sender })
          : tr('« {sender} » sera proposé d\'office sur vos nouvelles campagnes.', { sender }),
      );
    } catch (e) {
      onToast(errorText(e), true);
    }
  };

  const rows = senders ? senderRows(senders, defaultSender) : [];

  return (
    <AccountDialogFrame
      title={tr('Expéditeurs')}
      icon={<MessageSquare size={18} className="ico-accent" aria-hidden />}
      width={620}
      onClose={onClose}
      footer={<RefreshButton title={tr('Relire la liste (après la validation d\'un expéditeur)')} disabled={busy} onClick={() => void read()} />}
    >
      <p className="account-text">
        {tr(
          "Le nom qui s'affiche à la place du numéro sur le téléphone de vos destinataires (par exemple le nom de votre entreprise). Un nouvel expéditeur est vérifié par Dravem avant de pouvoir servir. Sans expéditeur personnalisé, vos SMS partent d'un numéro court, auquel vos destinataires peuvent répondre. L'étoile choisit l'expéditeur proposé d'office sur vos nouvelles campagnes (réglage de ce poste).",
        )}
      </p>
      <p className="account-text account-warning">
        {tr(
          'Selon les pays et leurs contraintes locales (réglementation, opérateurs), il est possible que certains destinataires reçoivent le message sans votre expéditeur personnalisé.',
        )}
      </p>
      <form
        className="account-add"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input
          ref={field}
          value={name}
          maxLength={11}
          placeholder={tr('ex : MaBoutique')}
          aria-label={tr('Nouvel expéditeur')}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="submit" className="btn btn-primary" disabled={!canAdd}>
          {busy ? <span className="spinner" style={{ width: 14, height: 14 }} aria-hidden /> : <Plus size={14} aria-hidden />}
          {tr('Ajouter')}
        </button>
      </form>
      {problem ? <div className="ko account-line">{problem}</div> : null}
      <ErrorLine error={error} />
      {senders === null ? (
        <div className="muted">{tr('Chargement…')}</div>
      ) : rows.length === 0 ? (
        <div className="muted">{tr("Aucun expéditeur pour l'instant.")}</div>
      ) : (
        <table className="account-table">
          <tbody>
            {rows.map((row) => {
              const label = statusLabels[row.status];
              return (
                <tr key={`${row.status}:${row.name}`}>
                  <td className="mono">{row.name}</td>
                  <td>
                    <span className={`badge ${label.tone}`}>{tr(label.text)}</span>
                    {row.isDefault ? <span className="badge tone-info">{tr('Par défaut')}</span> : null}
                  </td>
                  <td className="account-actions">
                    {row.status === 'ok' ? (
                      <button
                        type="button"
                        className="icon-button"
                        aria-pressed={row.isDefault}
                        aria-label={
                          row.isDefault
                            ? tr('Ne plus proposer {sender} par défaut', { sender: row.name })
                            : tr('Proposer {sender} par défaut', { sender: row.name })
                        }
                        title={
                          row.isDefault
                            ? tr('Ne plus proposer cet expéditeur sur les nouvelles campagnes')
                            : tr('Proposer cet expéditeur sur les nouvelles campagnes')
                        }
                        disabled={busy}
                        onClick={() => void toggleDefault(row.name, row.isDefault)}
                      >
                        <Star size={15} fill={row.isDefault ? 'currentColor' : 'none'} className={row.isDefault ? 'ico-warn' : undefined} aria-hidden />
                      </button>
                    ) : null}
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={tr('Supprimer {sender}', { sender: row.name })}
                      title={tr('Supprimer')}
                      disabled={busy}
                      onClick={() => void remove(row.name)}
                    >
                      <Trash2 size={15} aria-hidden />
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </AccountDialogFrame>
  );
}
