import { describe, expect, it } from 'vitest';
import { encodingChoices, optionSource, retarget, stepBefore, type ImportPreview, type MappingTarget } from './model';
import { emptyHistory, historyKey, recordChange, redoStep, undoStep, type Snapshot } from './pasteHistory';

const phone: MappingTarget = { kind: 'phone' };
const ignore: MappingTarget = { kind: 'ignore' };
const col = (id: number): MappingTarget => ({ kind: 'column', id });
const fresh = (label: string): MappingTarget => ({ kind: 'newColumn', label });

describe('retarget', () => {
  it.each<[string, MappingTarget[], number, string, MappingTarget[]]>([
    ['a second phone column frees the first', [phone, fresh('B'), ignore], 1, 'phone', [ignore, phone, ignore]],
    ['an existing column taken twice frees the first', [col(7), fresh('B'), phone], 1, 'col:7', [ignore, col(7), phone]],
    ['another existing column leaves the first alone', [col(7), fresh('B')], 1, 'col:8', [col(7), col(8)]],
    ['new columns may repeat, under each heading', [fresh('A'), ignore, phone], 1, 'newColumn', [fresh('A'), fresh('B'), phone]],
    ['ignoring may repeat', [ignore, phone], 1, 'ignore', [ignore, ignore]],
    ['an unknown key ignores the column', [phone, phone], 0, 'col:x', [ignore, phone]],
  ])('%s', (_, mapping, index, key, expected) => {
    expect(retarget(mapping, index, key, ['A', 'B', 'C'][index])).toEqual(expected);
  });
});

const preview = (over: Partial<ImportPreview> = {}): ImportPreview => ({
  headers: ['Tél'],
  sample: [],
  totalRows: 1,
  mapping: [phone],
  header: true,
  sheets: [],
  phonesOnly: false,
  ...over,
});

describe('optionSource', () => {
  it('takes the changed field and the values the last preview used for the others', () => {
    const csv = { kind: 'csv', path: '/l.csv', delimiter: null, encoding: null, header: null } as const;
    const last = preview({ delimiter: ';', encoding: 'windows-1252', header: true });
    expect(optionSource(csv, last, { delimiter: ',' })).toEqual({
      kind: 'csv',
      path: '/l.csv',
      delimiter: ',',
      encoding: 'windows-1252',
      header: true,
    });
    expect(optionSource(csv, last, { header: false })).toMatchObject({ delimiter: ';', encoding: 'windows-1252', header: false });

    const book = { kind: 'excel', path: '/b.xlsx', sheet: null, header: null } as const;
    expect(optionSource(book, preview({ sheets: ['A', 'B'], sheet: 'A', header: false }), { sheet: 'B' })).toEqual({
      kind: 'excel',
      path: '/b.xlsx',
      sheet: 'B',
      header: false,
    });
  });
});

describe('the other rules of the wizard', () => {
  it('lists the detected encoding first and every name once', () => {
    expect(encodingChoices('IBM866')).toEqual(['IBM866', 'UTF-8', 'windows-1252', 'ISO-8859-15', 'UTF-16LE', 'UTF-16BE']);
    expect(encodingChoices('windows-1252')).toEqual(['windows-1252', 'UTF-8', 'ISO-8859-15', 'UTF-16LE', 'UTF-16BE']);
    expect(encodingChoices(null)).toEqual(['UTF-8', 'windows-1252', 'ISO-8859-15', 'UTF-16LE', 'UTF-16BE']);
  });

  it('goes back from the mapping to the paste step only for pasted text', () => {
    expect(stepBefore('mapping', { kind: 'paste', text: '0612' }, false)).toBe('paste');
    expect(stepBefore('mapping', { kind: 'vcard', path: '/c.vcf' }, false)).toBe('source');
    expect(stepBefore('paste', { kind: 'paste', text: '0612' }, false)).toBe('source');
    expect(stepBefore('mapping', { kind: 'staged' }, true)).toBe('connector');
    expect(stepBefore('connector', { kind: 'staged' }, true)).toBe('source');
  });
});

const at = (text: string, caret = text.length): Snapshot => ({ text, start: caret, end: caret });

describe('the paste history', () => {
  it('joins a burst of typing into one step, and splits it after a pause or another kind of change', () => {
    let h = recordChange(emptyHistory, at(''), true, 1000);
    h = recordChange(h, at('0'), true, 1500);
    h = recordChange(h, at('06'), true, 2400);
    expect(h.undo).toEqual([at('')]);
    h = recordChange(h, at('061'), true, 3400); // after a full second
    h = recordChange(h, at('0612'), false, 3500); // a paste
    h = recordChange(h, at('0612 34'), true, 3600); // typing after a paste starts a step
    expect(h.undo.map((s) => s.text)).toEqual(['', '061', '0612', '0612 34']);
  });

  it('undoes and redoes with the selection, and a change after an undo clears the redo list', () => {
    const selected = { text: 'ab', start: 0, end: 2 };
    let h = recordChange(emptyHistory, selected, false, 0);
    const back = undoStep(h, at('x'))!;
    expect(back.restore).toEqual(selected);
    h = back.history;
    const again = redoStep(h, selected)!;
    expect(again.restore).toEqual(at('x'));
    h = recordChange(back.history, selected, true, 10);
    expect(h.redo).toEqual([]);
    expect(undoStep(emptyHistory, at(''))).toBeNull();
    expect(redoStep(emptyHistory, at(''))).toBeNull();
  });

  it('keeps the last hundred steps', () => {
    let h = emptyHistory;
    for (let i = 0; i < 120; i++) h = recordChange(h, at(String(i)), false, i);
    expect(h.undo).toHaveLength(100);
    expect(h.undo[0].text).toBe('20');
  });

  it.each([
    [{ key: 'z', ctrlKey: true }, 'undo'],
    [{ key: 'z', metaKey: true }, 'undo'],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, 'redo'],
    [{ key: 'y', ctrlKey: true }, 'redo'],
    [{ key: 'z', ctrlKey: true, altKey: true }, null],
    [{ key: 'z' }, null],
    [{ key: 'v', ctrlKey: true }, null],
  ])('%j is %s', (keys, expected) => {
    expect(historyKey({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...keys })).toBe(expected);
  });
});
