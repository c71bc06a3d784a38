// The steps every connector form repeats, so that a form keeps only its fields and its calls: the saved settings
// read as the form shows (the focus on its first field) and the "Enregistrer ces informations" box they start;
// then a listing of the service's rows (organisations, forms, events, populations, tables) and the row picked.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import type { Filled, Saved } from './serviceForms';

export function useConnectorForm<F>(connector: string, empty: F, fromSaved: (saved: Saved) => Filled<F>, onFilled?: (fields: F) => void) {
  const [fields, setFields] = useState<F>(empty);
  const [save, setSave] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  // The form shows afresh for each connector: what the first render names is read once.
  const start = useRef({ connector, fromSaved, onFilled });

  useEffect(() => {
    let live = true;
    const { connector, fromSaved, onFilled } = start.current;
    first.current?.focus();
    docApi
      .connectorSaved(connector)
      .then((saved) => {
        if (!live || !saved) return;
        const filled = fromSaved(saved);
        setFields(filled.fields);
        setSave(filled.save);
        onFilled?.(filled.fields);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const change = useCallback((patch: Partial<F>) => setFields((f) => ({ ...f, ...patch })), []);
  return { fields, setFields, change, save, setSave, first };
}

// A listing starts from nothing: the rows, the pick and the error of the one before are gone while it runs.
export function useListing<T>(keyOf: (row: T) => string) {
  const [listing, setListing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [rows, setRows] = useState<T[] | null>(null);
  const [pickedKey, setPickedKey] = useState<string | null>(null);

  // The rows and the pick, not the error: a field changed after a failed listing leaves its message in view.
  const drop = useCallback(() => {
    setRows(null);
    setPickedKey(null);
  }, []);
  const reset = useCallback(() => {
    drop();
    setError(null);
  }, [drop]);

  // The rows listed, none when the call failed (its message is the listing's error).
  const list = async (call: () => Promise<unknown>): Promise<T[]> => {
    reset();
    setListing(true);
    try {
      const answer = await call();
      const listed = Array.isArray(answer) ? (answer as T[]) : [];
      setRows(listed);
      return listed;
    } catch (e) {
      setError(errorText(e));
      return [];
    } finally {
      setListing(false);
    }
  };

  const picked = rows?.find((row) => keyOf(row) === pickedKey) ?? null;
  const pick = (row: T) => setPickedKey(keyOf(row));
  return { listing, error, rows, picked, pickedKey, pick, list, drop, reset };
}
