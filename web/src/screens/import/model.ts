// The import wizard's records and rules: the source records sent to the back end, the column targets and
// how a change of one column's target frees the others, and the re-preview after an option change.
import type { ImportKind } from '../../foundation/files';
import { markText } from '../../foundation/i18n';

// `kind` first: the back end reads the record as tagged by it. A null asks the back end to detect.
export type SourceRecord =
  | { kind: 'csv'; path: string; delimiter: string | null; encoding: string | null; header: boolean | null }
  | { kind: 'excel'; path: string; sheet: string | null; header: boolean | null }
  | { kind: 'campaign'; path: string }
  | { kind: 'vcard'; path: string }
  | { kind: 'paste'; text: string }
  | { kind: 'staged' };

export type MappingTarget =
  | { kind: 'ignore' }
  | { kind: 'phone' }
  | { kind: 'column'; id: number }
  | { kind: 'newColumn'; label: string };

// The back end leaves the optional fields out or sends null alike.
export interface ImportPreview {
  headers: string[];
  sample: string[][];
  totalRows: number;
  mapping: MappingTarget[];
  header: boolean;
  delimiter?: string | null;
  encoding?: string | null;
  sheets: string[];
  sheet?: string | null;
  phonesOnly: boolean;
}

export type Step = 'source' | 'paste' | 'connector' | 'mapping';

export function fileSource(kind: ImportKind, path: string): SourceRecord {
  switch (kind) {
    case 'csv':
      return { kind: 'csv', path, delimiter: null, encoding: null, header: null };
    case 'excel':
      return { kind: 'excel', path, sheet: null, header: null };
    case 'campaign':
      return { kind: 'campaign', path };
    case 'vcard':
      return { kind: 'vcard', path };
  }
}

export const ignoreKey = 'ignore';
export const phoneKey = 'phone';
export const newColumnKey = 'newColumn';

export function targetKey(target: MappingTarget): string {
  return target.kind === 'column' ? `col:${target.id}` : target.kind;
}

export function targetFromKey(key: string, heading: string): MappingTarget {
  if (key === phoneKey) return { kind: 'phone' };
  if (key === newColumnKey) return { kind: 'newColumn', label: heading };
  if (key.startsWith('col:')) {
    const id = Number(key.slice(4));
    if (Number.isInteger(id)) return { kind: 'column', id };
  }
  return { kind: 'ignore' };
}

// The phone number and each existing column take one source column only; ignoring and creating columns
// may repeat at will.
export function retarget(mapping: MappingTarget[], index: number, key: string, heading: string): MappingTarget[] {
  const target = targetFromKey(key, heading);
  const exclusive = target.kind === 'phone' || target.kind === 'column';
  return mapping.map((current, i) => {
    if (i === index) return target;
    return exclusive && targetKey(current) === key ? { kind: 'ignore' } : current;
  });
}

export function hasPhone(mapping: MappingTarget[]): boolean {
  return mapping.some((t) => t.kind === 'phone');
}

export type OptionChange = { delimiter: string } | { encoding: string } | { header: boolean } | { sheet: string };

// The changed field takes its new value, every other detection field the value the last preview used.
export function optionSource(source: SourceRecord, preview: ImportPreview, change: OptionChange): SourceRecord {
  if (source.kind === 'csv') {
    return {
      ...source,
      delimiter: preview.delimiter ?? null,
      encoding: preview.encoding ?? null,
      header: preview.header,
      ...change,
    };
  }
  if (source.kind === 'excel') return { ...source, sheet: preview.sheet ?? null, header: preview.header, ...change };
  return source;
}

export const delimiterChoices: readonly { value: string; label: string }[] = [
  { value: ';', label: markText('Point-virgule ( ; )') },
  { value: ',', label: markText('Virgule ( , )') },
  { value: '\t', label: markText('Tabulation') },
  { value: '|', label: markText('Barre verticale ( | )') },
];

const knownEncodings = ['UTF-8', 'windows-1252', 'ISO-8859-15', 'UTF-16LE', 'UTF-16BE'];

// The encoding the back end found leads, and no name appears twice.
export function encodingChoices(current: string | null | undefined): string[] {
  const names = current ? [current, ...knownEncodings] : knownEncodings;
  return names.filter((name, i) => names.indexOf(name) === i);
}

// Pasted text goes back to its paste step, a connector's rows to its form; a file was chosen on the source step.
export function stepBefore(step: Step, source: SourceRecord | null, fromConnector: boolean): Step {
  if (step !== 'mapping') return 'source';
  if (source?.kind === 'paste') return 'paste';
  return source?.kind === 'staged' && fromConnector ? 'connector' : 'source';
}

// Pasted text has nothing to stay linked to.
export function linkOf(keepLink: boolean, source: SourceRecord): boolean {
  return keepLink && source.kind !== 'paste';
}
