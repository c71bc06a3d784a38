// A campaign summary as the back end answers it, for the page's tests.
import type { DocInfo } from '../foundation/bridge/records';

export function docInfo(overrides: Partial<DocInfo> = {}): DocInfo {
  return {
    fileName: 'Sans titre.tolvix',
    path: null,
    suggestedPath: null,
    dirty: false,
    columns: [],
    counts: { total: 0, ok: 0, invalid: 0, duplicate: 0, blacklist: 0, bouncelist: 0, filtered: 0 },
    viewLen: 0,
    view: { search: '', state: null, highlight: null, sortBy: null, sortAsc: true, finder: null },
    message: { sender: null, text: '', encoding: 'auto', strategy: 'commercial', allowReply: false, vocalization: true },
    highlightLabels: {},
    warning: null,
    undo: null,
    redo: null,
    hasSendings: false,
    listSource: null,
    functions: [],
    dateFields: [],
    ...overrides,
  };
}
