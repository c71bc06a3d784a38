// The rows a running commit has gone through, read from the back end's progress record while the commit runs;
// the record exists only for a large import, so a small one shows nothing.
import { docApi } from '../../foundation/bridge/operations';
import { useProgressRecord } from '../../widgets/useProgressRecord';

export interface CommitCount {
  done: number;
  total: number;
}

export const commitPollPeriod = 300;

export function useCommitCount(committing: boolean): CommitCount | null {
  return useProgressRecord<CommitCount>(committing, () => docApi.importProgress(), commitPollPeriod);
}
