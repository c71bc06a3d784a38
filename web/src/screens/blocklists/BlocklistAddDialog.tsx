// Numbers typed, pasted or read from a file, added to the list shown; it stays open with its text when the
// addition fails.
import { FileText } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { pickImportFile } from '../../foundation/files';
import { tr, trCount } from '../../foundation/i18n';
import type { BlocklistKind } from '../../foundation/labels';
import { DialogFrame, DialogHead } from '../../widgets/DialogFrame';
import { ListJobProgress } from './ListJobProgress';
import { countRecognisedNumbers, type ListJob } from './model';

export interface BlocklistAddDialogProps {
  kind: BlocklistKind;
  busy: string | null;
  job: ListJob | null;
  onAdd: (what: { text: string } | { file: string }) => void;
  onClose: () => void;
}

export function BlocklistAddDialog({ kind, busy, job, onAdd, onClose }: BlocklistAddDialogProps) {
  const titleId = useId();
  const [text, setText] = useState('');
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  const count = countRecognisedNumbers(text);
  const fromFile = async () => {
    const file = await pickImportFile('csv');
    if (file) onAdd({ file });
  };
  return (
    <DialogFrame
      className="dialog bl-add"
      label={tr('Ajouter des numéros')}
      top
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        if (!busy) onClose();
      }}
    >
      <DialogHead
        className="tool-head"
        titleId={titleId}
        title={kind === 'blacklist' ? tr('Ajouter aux désabonnés') : tr('Ajouter à la liste NPAI')}
        onClose={onClose}
        closeDisabled={!!busy}
      />
      <div className="bl-add-body">
        <p className="dialog-note">
          {tr(
            'Saisissez ou collez les numéros, un par ligne ou séparés par « ; ». Format national (06 12 34 56 78) pour la France, international (+32 470 12 34 56) pour les autres pays.',
          )}
        </p>
        <textarea
          ref={area}
          className="field"
          rows={10}
          value={text}
          readOnly={!!busy}
          aria-labelledby={titleId}
          placeholder={'06 12 34 56 78\n+32 470 12 34 56'}
          onChange={(e) => setText(e.target.value)}
        />
        <p className="bl-add-count">
          {count === 0 ? tr('Aucun numéro reconnu.') : trCount(count, '{n} numéro reconnu.', '{n} numéros reconnus.')}
        </p>
      </div>
      <div className="dialog-footer">
        {busy ? (
          <ListJobProgress busy={busy} job={job} />
        ) : (
          <button type="button" className="btn" onClick={() => void fromFile()}>
            <FileText size={15} aria-hidden />
            {tr('Depuis un fichier…')}
          </button>
        )}
        <span className="bl-spacer" />
        <button type="button" className="btn btn-primary" disabled={count === 0 || !!busy} onClick={() => onAdd({ text })}>
          {tr('Ajouter')}
        </button>
        <button type="button" className="btn" disabled={!!busy} onClick={onClose}>
          {tr('Annuler')}
        </button>
      </div>
    </DialogFrame>
  );
}
