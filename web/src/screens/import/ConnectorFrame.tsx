// What every connector form shares: its fieldset with heading and two-column grid, the "Enregistrer ces
// informations" box and the buttons beside it, the "Connexion" button with its spinner, the listing's error, and
// the pick list whose rows are marked by a click and read at once by a double click.
import type { ReactNode } from 'react';
import { tr, trContext } from '../../foundation/i18n';
import { Spinner } from '../../widgets/Spinner';
import type { ImportPreview } from './model';

// The contract between the import dialog and a connector form.
export type Loader = () => Promise<ImportPreview>;
export interface ConnectorFormProps {
  busy: boolean;
  // Offers the read function while the fields make a read possible, or withdraws it with null.
  offer: (loader: Loader | null) => void;
  // Starts the read at once (a double click in a pick list).
  readNow: (loader: Loader) => void;
}

export function ConnectorFrame({ heading, disabled, children }: { heading: string; disabled: boolean; children: ReactNode }) {
  return (
    <fieldset className="connector-form" disabled={disabled}>
      <legend>{heading}</legend>
      {children}
    </fieldset>
  );
}

export function SaveBox({ save, onSave }: { save: boolean; onSave: (save: boolean) => void }) {
  return (
    <label className="connector-check">
      <input type="checkbox" checked={save} onChange={(e) => onSave(e.target.checked)} />
      {tr('Enregistrer ces informations')}
    </label>
  );
}

// The grid's last row: the box under the fields, the form's buttons beside it.
export function ConnectorActions({ save, onSave, children }: { save: boolean; onSave: (save: boolean) => void; children: ReactNode }) {
  return (
    <>
      <span />
      <span className="connector-actions">
        <SaveBox save={save} onSave={onSave} />
        {children}
      </span>
    </>
  );
}

export function ListError({ error }: { error: string | null }) {
  return error ? (
    <div className="alert connector-error" role="alert">
      {error}
    </div>
  ) : null;
}

export function ConnectButton({ listing, disabled, onClick }: { listing: boolean; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" className="btn connector-connect" disabled={disabled} onClick={onClick}>
      {listing ? <Spinner size={12} /> : null}
      {trContext('bouton', 'Connexion')}
    </button>
  );
}

export interface PickListProps<T> {
  label: string;
  headings: string[];
  rows: readonly T[];
  keyOf: (row: T) => string;
  cells: (row: T) => ReactNode[];
  chosen: string | null;
  onChoose: (row: T) => void;
  onRead: (row: T) => void;
}

export function PickList<T>({ label, headings, rows, keyOf, cells, chosen, onChoose, onRead }: PickListProps<T>) {
  return (
    <div className="connector-pick">
      <table className="import-table connector-pick-table" aria-label={label}>
        <thead>
          <tr>
            {headings.map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const key = keyOf(row);
            return (
              <tr
                key={key}
                className={key === chosen ? 'chosen' : undefined}
                aria-selected={key === chosen}
                onClick={() => onChoose(row)}
                onDoubleClick={() => onRead(row)}
              >
                {cells(row).map((cell, i) => (
                  <td key={i}>{cell}</td>
                ))}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
