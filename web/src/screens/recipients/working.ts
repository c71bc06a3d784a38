// Feedback for a call that turns out slow: the status bar's busy text appears once the call has taken longer
// than the delay, and goes when it ends; a quick call shows nothing, so the status bar does not flicker.
export type RunBusy = <T>(text: string, step: () => Promise<T>) => Promise<unknown>;

export const workingDelayMs = 300;

export function whileWorking<T>(runBusy: RunBusy, text: string, step: () => Promise<T>, delayMs = workingDelayMs): Promise<T> {
  const call = step();
  // The caller reports the call's failure: the busy step only waits for the end.
  const settled = call.then(
    () => undefined,
    () => undefined,
  );
  const timer = setTimeout(() => void runBusy(text, () => settled), delayMs);
  void settled.then(() => clearTimeout(timer));
  return call;
}
