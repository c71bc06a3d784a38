// A two-line text field with a button that inserts a merge field at the caret.
import { Braces } from 'lucide-react';
import { useRef, useState } from 'react';
import { tr } from '../../foundation/i18n';
import { PopupMenu } from '../../widgets/PopupMenu';
import { insertAt } from './message';

export interface MergeTextInputProps {
  value: string;
  fields: string[];
  onChange: (value: string) => void;
  placeholder: string;
  label: string;
}

export function MergeTextInput({ value, fields, onChange, placeholder, label }: MergeTextInputProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  const insert = (name: string) => {
    const ta = area.current;
    const at = insertAt(value, ta ? ta.selectionStart : null, ta ? ta.selectionEnd : null, `{{${name}}}`);
    onChange(at.text);
    requestAnimationFrame(() => {
      area.current?.focus();
      area.current?.setSelectionRange(at.caret, at.caret);
    });
  };

  const insertLabel = tr('Insérer un champ de personnalisation');
  return (
    <div className="merge-text">
      <textarea ref={area} className="field" rows={2} spellCheck={false} value={value} placeholder={placeholder} aria-label={label} onChange={(e) => onChange(e.target.value)} />
      <button
        type="button"
        className="icon-button square"
        title={insertLabel}
        aria-label={insertLabel}
        onMouseDown={(e) => e.preventDefault()}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setMenu({ x: r.left, y: r.bottom + 2 });
        }}
      >
        <Braces size={14} aria-hidden />
      </button>
      {menu ? <PopupMenu items={fields.map((name) => ({ label: name, onClick: () => insert(name) }))} x={menu.x} y={menu.y} onClose={() => setMenu(null)} /> : null}
    </div>
  );
}
