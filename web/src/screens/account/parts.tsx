// The pieces the account dialogs share inside their frame.
import { RefreshCw } from 'lucide-react';
import { tr } from '../../foundation/i18n';

// "Actualiser", which reads the dialog's list again; a spinner stands for its icon while a read runs.
export function RefreshButton({ onClick, disabled, busy = false, title }: { onClick: () => void; disabled?: boolean; busy?: boolean; title?: string }) {
  return (
    <button type="button" className="btn" title={title} disabled={disabled} onClick={onClick}>
      {busy ? <span className="spinner" style={{ width: 14, height: 14 }} aria-hidden /> : <RefreshCw size={14} aria-hidden />}
      {tr('Actualiser')}
    </button>
  );
}

export function ErrorLine({ error }: { error: string | null }) {
  return error ? (
    <div className="ko account-line" role="alert">
      {error}
    </div>
  ) : null;
}
