// Where the running list job stands: its step, a bar, and the count once the back end can give one.
import { jobBar, jobStep, type ListJob } from './model';

export function ListJobProgress({ busy, job }: { busy: string; job: ListJob | null }) {
  const step = jobStep(job, busy);
  const bar = jobBar(job);
  return (
    <div className="bl-progress" aria-live="polite">
      <span className="bl-progress-step" title={step}>
        {step}
      </span>
      <div
        className={bar ? 'bl-bar' : 'bl-bar indeterminate'}
        role="progressbar"
        aria-label={step}
        aria-valuemin={bar ? 0 : undefined}
        aria-valuemax={bar ? 100 : undefined}
        aria-valuenow={bar ? bar.percent : undefined}
      >
        <span style={bar ? { width: `${bar.percent}%` } : undefined} />
      </div>
      {bar ? <span className="bl-progress-count">{bar.count}</span> : null}
    </div>
  );
}
