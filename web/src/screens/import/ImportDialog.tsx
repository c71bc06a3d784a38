// The import wizard: choose a source, look at what the back end reads of it, say where each column goes,
// and commit. The reading, the guesses and the commit are the back end's; the dialog gathers the choices.
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { useCallback, useId, useLayoutEffect, useRef, useState } from 'react';
import { errorText } from '../../foundation/bridge';
import { docApi } from '../../foundation/bridge/operations';
import type { DocInfo } from '../../foundation/bridge/records';
import { firstTabStop, handFocusTo, useFocusTarget } from '../../foundation/dialogs';
import { pickImportFile } from '../../foundation/files';
import { formatNumber } from '../../foundation/format/numbers';
import { tr, trCount } from '../../foundation/i18n';
import { backEnd, focusKeys, notBuiltTitle, type ImportReport } from '../../shell/registry';
import { DialogFrame, DialogHead } from '../../widgets/DialogFrame';
import { Spinner } from '../../widgets/Spinner';
import type { Loader } from './ConnectorFrame';
import { ConnectorStep } from './ConnectorStep';
import './import.css';
import { MappingStep } from './MappingStep';
import {
  fileSource,
  hasPhone,
  linkOf,
  optionSource,
  retarget,
  stepBefore,
  type ImportPreview,
  type MappingTarget,
  type OptionChange,
  type SourceRecord,
  type Step,
} from './model';
import { PasteArea } from './PasteArea';
import { tileBuilt, tileById, tiles, type Tile } from './tiles';
import { useCommitCount } from './useCommitCount';

export interface ImportDialogProps {
  // The summary of the open campaign: its recipient count and its user columns.
  info: DocInfo;
  // warning: the rows are in but the list could not be kept linked.
  onDone: (info: DocInfo, report: ImportReport, warning?: string) => void;
  onClose: () => void;
}

export function ImportDialog({ info, onDone, onClose }: ImportDialogProps) {
  const titleId = useId();
  // Offered checked for a new list once linked sources exist; until then a link would be silently dropped.
  const [keepLink, setKeepLink] = useState(() => backEnd.linkedSources && info.counts.total === 0);
  const [sourceId, setSourceId] = useState<string | null>(null);
  const [step, setStep] = useState<Step>('source');
  const [pasteText, setPasteText] = useState('');
  const [source, setSource] = useState<SourceRecord | null>(null);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [mapping, setMapping] = useState<MappingTarget[]>([]);
  const [busy, setBusy] = useState(false);
  const [committing, setCommitting] = useState(false);
  const count = useCommitCount(committing);
  const [error, setError] = useState<string | null>(null);
  const [loader, setLoader] = useState<Loader | null>(null);
  // A second click lands before the first one's render has disabled anything.
  const running = useRef(false);
  const body = useRef<HTMLDivElement>(null);
  const footer = useRef<HTMLElement>(null);
  const stepTarget = useFocusTarget<HTMLElement>(focusKeys.importStep, !busy);
  const shownStep = useRef(step);

  // The control that led to a step went with the step before: the new step's first control takes the focus, or the
  // footer's first when it has none (a list still being read). Laid out before the effect by which a connector form
  // focuses its first field, so that the request is met at once and never outlives its step.
  useLayoutEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    stepTarget(firstTabStop(body.current) ?? firstTabStop(footer.current));
    handFocusTo(focusKeys.importStep);
    return () => stepTarget(null);
  }, [step, stepTarget]);

  const run = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    try {
      await work();
    } finally {
      running.current = false;
    }
  };

  // A connector's read stages its rows in the back end, which answers their preview.
  const previewSource = async (record: SourceRecord, read?: Loader) => {
    setBusy(true);
    setError(null);
    try {
      const next = read ? await read() : ((await docApi.importPreview(record)) as ImportPreview);
      setSource(record);
      setPreview(next);
      setMapping(next.mapping);
      setStep('mapping');
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const goOn = (tile: Tile | undefined) => {
    if (!tile) return;
    if (tile.action.kind === 'paste') {
      setStep('paste');
      return;
    }
    if (tile.action.kind === 'connector') {
      setLoader(null);
      setStep('connector');
      return;
    }
    const kind = tile.action.file;
    void run(async () => {
      let path: string | null;
      try {
        path = await pickImportFile(kind);
      } catch (e) {
        setError(errorText(e));
        return;
      }
      if (path !== null) await previewSource(fileSource(kind, path));
    });
  };

  const choose = (tile: Tile) => {
    if (busy || running.current || !tileBuilt(tile)) return;
    setSourceId(tile.id);
    goOn(tile);
  };

  // A form offers its read function as a value: the setter must not call it.
  const offer = useCallback((next: Loader | null) => setLoader(() => next), []);
  const readStaged = (read: Loader) => void run(() => previewSource({ kind: 'staged' }, read));

  const changeOption = (change: OptionChange) =>
    void run(async () => {
      if (!source || !preview) return;
      // The option's control is disabled while the source is read again, which drops the focus: it takes it back.
      const control = document.activeElement;
      if (control instanceof HTMLElement && body.current?.contains(control)) {
        stepTarget(control);
        handFocusTo(focusKeys.importStep);
      }
      await previewSource(optionSource(source, preview, change));
    });

  const changeTarget = (index: number, key: string) =>
    setMapping((current) => retarget(current, index, key, preview?.headers[index] ?? ''));

  const commit = () =>
    void run(async () => {
      if (!source) return;
      setBusy(true);
      setCommitting(true);
      setError(null);
      try {
        const done = (await docApi.importCommit(source, mapping, linkOf(keepLink, source))) as {
          info: DocInfo;
          report: ImportReport;
          warning?: string;
        };
        setCommitting(false);
        // Stays busy: the main window closes the dialog.
        if (done.warning) onDone(done.info, done.report, done.warning);
        else onDone(done.info, done.report);
      } catch (e) {
        setError(errorText(e));
        setCommitting(false);
        setBusy(false);
      }
    });

  const tile = tileById(sourceId);
  const title =
    step === 'source' || !tile
      ? tr('Importer des destinataires')
      : tr('Importer des destinataires : {source}', { source: tr(tile.label) });
  const phoneSet = hasPhone(mapping);
  const pasted = source?.kind === 'paste';

  return (
    <DialogFrame className="modal wizard import-wizard" labelledBy={titleId} onEscape={busy ? undefined : onClose}>
      <DialogHead className="wizard-head" large titleId={titleId} title={title} onClose={onClose} closeDisabled={busy} />
      <div className="wizard-body" ref={body}>
        {step === 'source' ? (
          <>
            <h3>{tr('Choisissez la source')}</h3>
            <div className="import-tiles">
              {tiles.map((t) => {
                const Icon = t.icon;
                const label = tr(t.label);
                const built = tileBuilt(t);
                return (
                  <button
                    key={t.id}
                    type="button"
                    className={t.id === sourceId ? 'import-tile chosen' : 'import-tile'}
                    // A built tile's label is on it already; a tooltip of a tile that opens a file would stay
                    // over the next step, since the toolkit hides it only when the pointer moves.
                    title={built ? undefined : notBuiltTitle()}
                    aria-pressed={t.id === sourceId}
                    disabled={busy || !built}
                    onClick={() => choose(t)}
                  >
                    <span className="import-tile-icon" style={{ background: t.color }}>
                      <Icon size={26} strokeWidth={1.8} color="#fff" aria-hidden />
                    </span>
                    <span className="import-tile-label">{label}</span>
                  </button>
                );
              })}
            </div>
          </>
        ) : null}
        {step === 'paste' ? (
          <>
            <h3>{tr('Collez vos données')}</h3>
            <p className="import-hint">
              {tr(
                'Pour importer plusieurs colonnes (nom, prénom…), copiez les cellules dans Excel ou un autre tableur, puis collez-les ici, avec ou sans la ligne des titres.',
              )}
            </p>
            <p className="import-hint">
              {tr('Vous pouvez aussi coller un texte quelconque : seuls les numéros de téléphone y seront repris.')}
            </p>
            <PasteArea
              value={pasteText}
              onChange={setPasteText}
              disabled={busy}
              placeholder={'06 12 34 56 78\n+33 6 98 76 54 32 ; 07 11 22 33 44'}
            />
          </>
        ) : null}
        {step === 'connector' && tile?.action.kind === 'connector' ? (
          <ConnectorStep connector={tile.action.connector} busy={busy} offer={offer} readNow={readStaged} />
        ) : null}
        {step === 'mapping' && source && preview ? (
          <MappingStep
            source={source}
            preview={preview}
            mapping={mapping}
            columns={info.columns}
            busy={busy}
            onOption={changeOption}
            onTarget={changeTarget}
          />
        ) : null}
      </div>
      {error ? (
        <div className="alert wizard-error" role="alert">
          {error}
        </div>
      ) : null}
      <footer className="dialog-footer" ref={footer}>
        {step !== 'source' ? (
          <button type="button" className="btn" disabled={busy} onClick={() => setStep(stepBefore(step, source, tile?.action.kind === 'connector'))}>
            <ChevronLeft size={14} aria-hidden />
            {tr('Précédent')}
          </button>
        ) : null}
        <span className="spacer" />
        {busy ? <Spinner /> : null}
        {busy && count ? (
          <span className="import-count" role="status">
            {trCount(count.done, '{n} ligne sur {total}', '{n} lignes sur {total}', { total: formatNumber(count.total) })}
          </span>
        ) : null}
        {step === 'source' ? (
          <button type="button" className="btn" disabled={!tile || busy} onClick={() => goOn(tile)}>
            {tr('Suivant')}
            <ChevronRight size={14} aria-hidden />
          </button>
        ) : null}
        {step === 'paste' ? (
          <button
            type="button"
            className="btn"
            disabled={pasteText.trim() === '' || busy}
            onClick={() => void run(() => previewSource({ kind: 'paste', text: pasteText }))}
          >
            {tr('Suivant')}
            <ChevronRight size={14} aria-hidden />
          </button>
        ) : null}
        {step === 'connector' ? (
          <button type="button" className="btn" disabled={!loader || busy} onClick={() => loader && readStaged(loader)}>
            {tr('Suivant')}
            <ChevronRight size={14} aria-hidden />
          </button>
        ) : null}
        {step === 'mapping' && !pasted ? (
          <label
            className={backEnd.linkedSources ? 'import-keep-link' : 'import-keep-link disabled'}
            title={
              backEnd.linkedSources
                ? tr(
                    'La liste pourra être remise à jour depuis cette source avant chaque envoi : nouveaux contacts ajoutés, valeurs reprises, contacts partis retirés, historique gardé.',
                  )
                : notBuiltTitle()
            }
          >
            <input
              type="checkbox"
              checked={keepLink}
              disabled={busy || !backEnd.linkedSources}
              onChange={(e) => setKeepLink(e.target.checked)}
            />
            {tr('Garder le lien avec cette source')}
          </label>
        ) : null}
        {step === 'mapping' ? (
          <button
            type="button"
            className="btn btn-primary"
            disabled={busy || !phoneSet || !preview || preview.totalRows === 0}
            title={phoneSet ? undefined : tr('Indiquez la colonne qui contient le numéro de téléphone')}
            onClick={commit}
          >
            {tr('Importer')}
          </button>
        ) : null}
        <button type="button" className="btn" disabled={busy} onClick={onClose}>
          {tr('Annuler')}
        </button>
      </footer>
    </DialogFrame>
  );
}
