// What the two settings dialogs show of their form beside its fields: the wait for the settings or why they could not
// be read, and the refusal of the last save.
import { Spinner } from '../../widgets/Spinner';
import type { OptionsForm } from './useOptionsForm';

export function OptionsLoading({ form }: { form: OptionsForm }) {
  return <div className="settings-loading">{form.loadError ? <span className="ko">{form.loadError}</span> : <Spinner size={22} />}</div>;
}

export function OptionsError({ form }: { form: OptionsForm }) {
  return form.error ? (
    <div className="alert settings-error" role="alert">
      {form.error}
    </div>
  ) : null;
}
