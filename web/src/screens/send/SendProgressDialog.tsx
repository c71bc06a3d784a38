// The progress of a running sending, modal and without a button: it asks send_progress at once, then again
// 300 ms after each answer, until the sending's reply closes it.
import { CalendarClock, FlaskConical, Send } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { sendApi } from '../../foundation/bridge/operations';
import type { SendProgress } from '../../foundation/bridge/records';
import { formatNumber } from '../../foundation/format/numbers';
import { tr } from '../../foundation/i18n';
import { DialogFrame } from '../../widgets/DialogFrame';
import { progressPollInterval, progressView, type ProgressKind } from './send';

export function SendProgressDialog({ test, scheduled }: ProgressKind) {
  const titleId = useId();
  // A failed or empty answer keeps the last progress shown.
  const [progress, setProgress] = useState<SendProgress | null>(null);
  useEffect(() => {
    let open = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = () => {
      sendApi
        .progress()
        .then((p) => {
          if (open && p) setProgress(p);
        })
        .catch(() => {})
        .finally(() => {
          if (open) timer = setTimeout(poll, progressPollInterval);
        });
    };
    poll();
    return () => {
      open = false;
      clearTimeout(timer);
    };
  }, []);
  const view = progressView({ test, scheduled }, progress);
  const Icon = test ? FlaskConical : (progress?.scheduled ?? scheduled) ? CalendarClock : Send;
  return (
    <DialogFrame className="dialog send-progress" labelledBy={titleId}>
      <div className="dialog-body">
        <Icon size={28} className="ico-accent" aria-hidden />
        <div className="dialog-content">
          <h2 id={titleId}>{view.title}</h2>
          <p className="dialog-text" aria-live="polite">
            {view.line}
          </p>
          <div
            className={view.percent === null ? 'progress-bar indeterminate' : 'progress-bar'}
            role="progressbar"
            aria-label={view.title}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={view.percent ?? undefined}
          >
            <span style={view.percent === null ? undefined : { width: `${view.percent}%` }} />
          </div>
          <div className="progress-counts">
            <span>{view.counts || '\u00a0'}</span>
            {view.percent !== null ? <span>{formatNumber(view.percent / 100, { style: 'percent' })}</span> : null}
          </div>
          <p className="muted">{tr("Laissez l'application ouverte jusqu'à la fin.")}</p>
        </div>
      </div>
    </DialogFrame>
  );
}
