// A one-line field for a whole number: the text stays as typed while the field has the focus, and is read,
// rounded, clamped and committed only when the user leaves it or presses Enter.
import { useRef, useState } from 'react';

// Blanks of every width are thousands separators and a decimal comma is a point; an unreadable text keeps the value.
export function readWholeNumber(text: string, value: number, min = 1, max?: number): number {
  const cleaned = text.replace(/[\s\u00a0\u202f]/g, '').replace(',', '.');
  const n = cleaned === '' ? NaN : Number(cleaned);
  if (!Number.isFinite(n)) return value;
  const rounded = Math.round(n);
  return Math.min(max ?? Infinity, Math.max(min, rounded));
}

export interface NumberFieldProps {
  value: number;
  label: string;
  onCommit: (value: number) => void;
  min?: number;
  max?: number;
  disabled?: boolean;
}

export function NumberField({ value, label, onCommit, min = 1, max, disabled }: NumberFieldProps) {
  // The user's text while editing; null shows the value.
  const [typed, setTyped] = useState<string | null>(null);
  // Escape leaves the field through a blur that must not commit what was typed.
  const dropping = useRef(false);
  const commit = () => {
    if (dropping.current || typed === null) {
      dropping.current = false;
      setTyped(null);
      return;
    }
    const next = readWholeNumber(typed, value, min, max);
    setTyped(null);
    if (next !== value) onCommit(next);
  };
  return (
    <input
      type="text"
      inputMode="numeric"
      className="field number-field"
      aria-label={label}
      disabled={disabled}
      value={typed ?? String(value)}
      onFocus={() => setTyped(String(value))}
      onChange={(e) => setTyped(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'Escape') {
          dropping.current = true;
          e.currentTarget.blur();
        }
      }}
    />
  );
}
