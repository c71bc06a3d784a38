// A masked key field over a value the back end may keep: it never holds the stored value, says that one is kept
// while it is left empty, and is never spell-checked.
import type { Ref } from 'react';
import { tr } from '../../foundation/i18n';
import type { Secret } from './serviceForms';

export interface SecretInputProps {
  id: string;
  value: Secret;
  placeholder?: string;
  onChange: (s: Secret) => void;
  ref?: Ref<HTMLInputElement>;
}

export function SecretInput({ id, value, placeholder, onChange, ref }: SecretInputProps) {
  const hint = value.saved && value.typed === '' ? tr('(enregistré : laissez vide pour le garder)') : undefined;
  return (
    <input
      id={id}
      ref={ref}
      type="password"
      spellCheck={false}
      autoComplete="off"
      placeholder={hint ?? placeholder}
      title={hint}
      value={value.typed}
      onChange={(e) => onChange({ ...value, typed: e.target.value })}
    />
  );
}
