// The dialog that edits the campaign's personalisation functions as a whole: nothing reaches the campaign
// before "Enregistrer".
import { Copy, Plus, Sigma, Trash2, TriangleAlert } from 'lucide-react';
import { useEffect, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { functionsApi } from '../../foundation/bridge/operations';
import type { ColumnRec, DocInfo } from '../../foundation/bridge/records';
import { tr, trCount, trRich } from '../../foundation/i18n';
import type { ToastOptions } from '../../shell/registry';
import { ConditionListEditor } from '../../widgets/ConditionListEditor';
import { ToolDialog } from '../../widgets/ToolDialog';
import { blankFunction, editFunction, freeFunctionName, mergeTag, newFunctionName, numberedFunctionName, removeAt, type MergeFunction } from './functions';
import { MergeTextInput } from './MergeTextInput';

export interface FunctionsEditorProps {
  columns: ColumnRec[];
  dateFields: string[];
  onInfo: (info: DocInfo) => void;
  onToast: (text: string, long?: boolean, options?: ToastOptions) => void;
  onClose: () => void;
}

export const countDelay = 300;

export function FunctionsEditor({ columns, dateFields, onInfo, onToast, onClose }: FunctionsEditorProps) {
  const [list, setList] = useState<MergeFunction[] | null>(null);
  const [selected, setSelected] = useState<number | null>(0);
  const [count, setCount] = useState<number | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    functionsApi.get().then(
      (functions) => {
        if (!live) return;
        setList(functions);
        setSelected(functions.length > 0 ? 0 : null);
      },
      (e: unknown) => {
        if (!live) return;
        onToast(errorText(e), true, { level: 'error' });
        onClose();
      },
    );
    return () => {
      live = false;
    };
    // Read once, when the dialog opens.
  }, []);

  const current = list !== null && selected !== null ? (list[selected] ?? null) : null;
  const condition = current ? JSON.stringify([current.rules, current.any]) : null;

  useEffect(() => {
    setCount(null);
    if (condition === null) return;
    const [rules, any] = JSON.parse(condition) as [MergeFunction['rules'], boolean];
    let live = true;
    const timer = setTimeout(() => {
      functionsApi.count(rules, any).then(
        (n) => live && setCount(n),
        () => live && setCount(null),
      );
    }, countDelay);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [condition, selected]);

  const edit = (patch: Partial<MergeFunction>) => {
    if (list === null || selected === null) return;
    setList(list.map((f, i) => (i === selected ? editFunction(f, patch) : f)));
    setSaveError(null);
  };

  const add = () => {
    const base = list ?? [];
    const name = freeFunctionName(base, tr(newFunctionName), (n) => tr(numberedFunctionName, { n }));
    setList([...base, blankFunction(name)]);
    setSelected(base.length);
  };

  const remove = () => {
    if (list === null || selected === null) return;
    const next = removeAt(list, selected);
    setList(next.list);
    setSelected(next.selected);
    setSaveError(null);
  };

  const copy = (tag: string) =>
    navigator.clipboard?.writeText(tag).then(
      () => onToast(tr('{tag} copié : collez-le dans le message.', { tag })),
      () => {},
    );

  const save = async () => {
    if (list === null) return;
    setSaving(true);
    setSaveError(null);
    try {
      const info = await functionsApi.set(list);
      onInfo(info);
      onToast(
        list.length === 0
          ? tr('Fonctions retirées de la campagne.')
          : trCount(list.length, '{n} fonction enregistrée dans la campagne.', '{n} fonctions enregistrées dans la campagne.'),
      );
      onClose();
    } catch (e) {
      setSaveError(errorText(e));
      setSaving(false);
    }
  };

  const fields = [...columns.map((c) => c.label), ...dateFields];
  const tag = current ? mergeTag(current.name) : '';
  const countLine =
    current === null
      ? ''
      : current.rules.length === 0
        ? tr('Sans contrainte, la condition est toujours remplie.')
        : count === null
          ? '\u00a0'
          : trCount(count, '{n} destinataire remplit la condition.', '{n} destinataires remplissent la condition.');

  return (
    <ToolDialog
      title={tr('Fonctions de personnalisation')}
      icon={<Sigma size={16} aria-hidden />}
      busy={saving}
      onClose={onClose}
      className="functions-dialog"
      footer={
        <>
          <p className={saveError ? 'functions-foot ko' : 'functions-foot muted'}>
            {saveError ??
              tr('Aussi disponibles dans le message : {dates} ; et pour un lien, {{url:Champ}} (valeur encodée).', {
                dates: dateFields.map((d) => `{{${d}}}`).join(', '),
              })}
          </p>
          <button type="button" className="btn" disabled={saving} onClick={onClose}>
            {tr('Annuler')}
          </button>
          <button type="button" className="btn btn-primary" disabled={saving || list === null} onClick={() => void save()}>
            {tr('Enregistrer')}
          </button>
        </>
      }
    >
      <div className="functions-layout">
        <div className="functions-list">
          <ul role="listbox" aria-label={tr('Fonctions de personnalisation')}>
            {(list ?? []).map((f, i) => (
              <li key={i} role="option" aria-selected={i === selected} className={i === selected ? 'selected' : undefined} onClick={() => setSelected(i)}>
                {f.name.trim() || tr('(sans nom)')}
                {f.legacyCondition ? <TriangleAlert size={14} className="ico-warn" aria-label={tr('Condition à refaire')} /> : null}
              </li>
            ))}
          </ul>
          <div className="functions-list-buttons">
            <button type="button" className="btn btn-small" disabled={list === null} onClick={add}>
              <Plus size={14} aria-hidden /> {tr('Nouvelle')}
            </button>
            <button
              type="button"
              className="icon-button"
              title={tr('Supprimer cette fonction')}
              aria-label={tr('Supprimer cette fonction')}
              disabled={current === null}
              onClick={remove}
            >
              <Trash2 size={14} aria-hidden />
            </button>
          </div>
        </div>
        {current ? (
          <div className="functions-detail">
            <label className="functions-name">
              {tr('Nom :')}
              <input value={current.name} spellCheck={false} onChange={(e) => edit({ name: e.target.value })} />
              <button
                type="button"
                className="btn btn-small"
                title={tr('Copier le champ à coller dans le message')}
                disabled={current.name.trim() === ''}
                onClick={() => void copy(tag)}
              >
                <Copy size={14} aria-hidden /> {tag}
              </button>
            </label>
            <div>{tr('Condition :')}</div>
            {current.legacyCondition ? (
              <p className="notice-line">
                {trRich("Condition de l'ancienne version, à refaire avec les contraintes ci-dessous : {condition}", {
                  condition: <code>{current.legacyCondition}</code>,
                })}
              </p>
            ) : null}
            <ConditionListEditor columns={columns} rules={current.rules} any={current.any} onChange={(rules, any) => edit({ rules, any })} />
            <p className="muted functions-count">
              {countLine} {tr('Majuscules et accents ne comptent pas.')}
            </p>
            <div>{tr('Si elle est remplie :')}</div>
            <MergeTextInput value={current.ifTrue} fields={fields} onChange={(ifTrue) => edit({ ifTrue })} placeholder={tr('Cher Monsieur {{Nom}}')} label={tr('Si elle est remplie :')} />
            <div>{tr('Sinon :')}</div>
            <MergeTextInput value={current.ifFalse} fields={fields} onChange={(ifFalse) => edit({ ifFalse })} placeholder={tr('Chère Madame {{Nom}}')} label={tr('Sinon :')} />
          </div>
        ) : list !== null ? (
          <div className="functions-empty">
            <p>
              {tr('Une fonction choisit un texte selon chaque destinataire : par exemple « Cher Monsieur » ou « Chère Madame » d\'après la colonne Civilité. Elle s\'insère dans le message comme un champ.')}
            </p>
            <button type="button" className="btn btn-primary" onClick={add}>
              {tr('Créer une fonction')}
            </button>
          </div>
        ) : null}
      </div>
    </ToolDialog>
  );
}
