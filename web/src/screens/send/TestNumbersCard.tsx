// The campaign's test numbers (at most ten) and the button of the test sending; the account's usual numbers
// are offered again while the campaign has none.
import { X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { checkPhone, sendApi, type SendChange } from '../../foundation/bridge/operations';
import type { SendState } from '../../foundation/bridge/records';
import { countryFlag } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { readJsonArray, storageKeys, writeJson } from '../../foundation/storage';
import { backEnd, notBuiltTitle } from '../../shell/registry';
import { maxTestNumbers } from './send';

interface Details {
  display: string;
  country: string;
  ok: boolean;
  problem: string | null;
}

export interface TestNumbersCardProps {
  accountKey: string;
  send: SendState;
  disabled: boolean;
  onApply: (reply: SendChange) => void;
  onToast: (text: string, long?: boolean) => void;
  onSend: () => void;
}

export function usualTestNumbers(accountKey: string): string[] {
  if (!accountKey) return [];
  return readJsonArray(storageKeys.testNumbers(accountKey)).filter((n): n is string => typeof n === 'string');
}

export function TestNumbersCard({ accountKey, send, disabled, onApply, onToast, onSend }: TestNumbersCardProps) {
  const numbers = send.testNumbers;
  const [entry, setEntry] = useState('');
  const [details, setDetails] = useState<Record<string, Details>>({});
  const editable = backEnd.testNumbers;
  const full = numbers.length >= maxTestNumbers;
  const key = JSON.stringify(numbers);

  useEffect(() => {
    let current = true;
    const list: string[] = JSON.parse(key);
    void Promise.all(
      list.map((phone) =>
        checkPhone(phone).then(
          (r): [string, Details] => [phone, { display: r.display || phone, country: r.country, ok: r.valid, problem: r.problem }],
          () => null,
        ),
      ),
    ).then((answers) => {
      if (current) setDetails(Object.fromEntries(answers.filter((a): a is [string, Details] => a !== null)));
    });
    return () => {
      current = false;
    };
  }, [key]);

  const store = async (phones: string[]) => {
    try {
      onApply(await sendApi.setTestNumbers(phones));
    } catch (e) {
      onToast(errorText(e), true);
      return false;
    }
    if (phones.length > 0 && accountKey) writeJson(storageKeys.testNumbers(accountKey), phones);
    return true;
  };

  const add = async () => {
    const typed = entry.trim();
    if (!typed) return;
    if (full) return onToast(tr('{n} numéros de test au plus.', { n: maxTestNumbers }));
    let checked;
    try {
      checked = await checkPhone(typed);
    } catch (e) {
      return onToast(errorText(e), true);
    }
    if (!checked.valid) return onToast(tr('« {number} » : {problem}', { number: typed, problem: checked.problem || tr('numéro invalide') }), true);
    const shown = checked.display || typed;
    if (numbers.some((n) => (details[n]?.display ?? n) === shown)) return onToast(tr('Ce numéro est déjà dans la liste.'));
    if (await store([...numbers, typed])) setEntry('');
  };

  const usual = numbers.length === 0 ? usualTestNumbers(accountKey) : [];
  const offTitle = editable ? undefined : notBuiltTitle();
  return (
    <section className="card send-card" data-show="testNumbers">
      <div className="card-head">
        <h2>{tr('Envoi de test')}</h2>
      </div>
      <div className="send-card-body">
        <div className="test-row">
          <label className="test-entry">
            <span>{tr('Numéros de test ({count}/{max})', { count: numbers.length, max: maxTestNumbers })}</span>
            <input
              className="field"
              type="tel"
              placeholder={tr('06 12 34 56 78')}
              value={entry}
              disabled={full || !editable}
              title={offTitle}
              onChange={(e) => setEntry(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void add();
              }}
            />
          </label>
          <button type="button" className="btn" disabled={full || !entry.trim() || !editable} title={offTitle} onClick={() => void add()}>
            {tr('Ajouter')}
          </button>
          <span className="spacer" />
          <button type="button" className="btn" data-show="testSend" disabled={disabled || numbers.length === 0} onClick={onSend}>
            {tr('Envoyer le test')}
          </button>
        </div>
        {usual.length > 0 ? (
          <p className="muted">
            {tr('Vos numéros de test habituels : {numbers}', { numbers: usual.join(', ') })}{' '}
            <button type="button" className="btn btn-link" disabled={!editable} title={offTitle} onClick={() => void store(usual.slice(0, maxTestNumbers))}>
              {tr('Les reprendre')}
            </button>
          </p>
        ) : null}
        {numbers.length > 0 ? (
          <ul className="test-numbers">
            {numbers.map((phone) => {
              const d = details[phone];
              const shown = d ? d.display : phone;
              return (
                <li key={phone} title={d?.problem ?? undefined}>
                  <span aria-hidden>{countryFlag(d?.country)}</span>
                  <span className={d && !d.ok ? 'ko' : undefined}>{shown}</span>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={tr('Retirer {number}', { number: shown })}
                    disabled={!editable}
                    title={offTitle}
                    onClick={() => void store(numbers.filter((n) => n !== phone))}
                  >
                    <X size={14} aria-hidden />
                  </button>
                </li>
              );
            })}
          </ul>
        ) : null}
        <p className="muted small">
          {tr(
            'Le test part à ces numéros, avec les valeurs du premier destinataire retenu pour les champs de fusion. C\'est un vrai envoi : chaque SMS est décompté de votre crédit. Il ne compte pas comme « déjà envoyé ».',
          )}
        </p>
      </div>
    </section>
  );
}
