// The SMS count of the text being typed and, in GSM mode, the text as the GSM alphabet will render it. Only the
// answer to the latest change is kept: a newer change cancels the pending call and drops an older answer.
import { useEffect, useState } from 'react';
import { analyzeSms } from '../../foundation/bridge/operations';
import type { Message, SmsAnalysis } from '../../foundation/bridge/records';
import { countedText, franceStopMention, splitMergeFields } from './message';

export const analyzeDelay = 150;



// Merge fields stay as typed: only the text around them is converted.
async function renderGsm(text: string): Promise<string> {
  const pieces = await Promise.all(
    splitMergeFields(text).map(async ({ piece, field }) => (field ? piece : (await analyzeSms(piece, 'gsm')).gsm)),
  );
  return pieces.join('');
}

export function useSmsAnalysis(text: string, encoding: Message['encoding'], stop: boolean) {
  const [analysis, setAnalysis] = useState<SmsAnalysis | null>(null);
  const [gsmPreview, setGsmPreview] = useState<string | null>(null);

  useEffect(() => {
    if (text.trim() === '') {
      setAnalysis(null);
      setGsmPreview(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      analyzeSms(countedText(text, stop), encoding).then(
        (r) => live && setAnalysis(r.analysis),
        () => live && setAnalysis(null),
      );
      if (encoding === 'gsm') {
        renderGsm(text + (stop ? franceStopMention : '')).then(
          (r) => live && setGsmPreview(r),
          () => live && setGsmPreview(null),
        );
      }
    }, analyzeDelay);
    if (encoding !== 'gsm') setGsmPreview(null);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [text, encoding, stop]);

  return { analysis, gsmPreview };
}
