// The one toast on screen; it lets the pointer through to what lies under it.
export interface ToastState {
  key: number;
  text: string;
  long: boolean;
  level: 'info' | 'error';
}

export function Toast({ toast }: { toast: ToastState | null }) {
  if (!toast) return null;
  return (
    <div key={toast.key} className={toast.level === 'error' ? 'toast toast-error' : 'toast'} role="status" aria-live="polite">
      {toast.text}
    </div>
  );
}
