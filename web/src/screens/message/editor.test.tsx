// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocInfo, Message, SmsAnalysis } from '../../foundation/bridge/records';
import { setPageLanguage } from '../../foundation/i18n';
import { docInfo } from '../../shell/docInfo.fixture';
import { backEnd } from '../../shell/registry';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { franceStopMention } from './message';
import { MessageEditor } from './MessageEditor';

const columns = [{ id: 1, label: 'Nom', mergeKey: 'nom', position: 1, width: null }];

const analysis = (a: Partial<SmsAnalysis> = {}): SmsAnalysis => ({
  encoding: 'gsm',
  chars: 12,
  parts: 1,
  perSms: 160,
  perPart: 153,
  substitutions: [],
  nonGsm: [],
  recommendAuto: false,
  remaining: 148,
  lastPart: 12,
  gsmParts: null,
  ...a,
});

let host: TestHost;
let toasts: string[];
let infos: DocInfo[];
let flushRef: { current: (() => Promise<void>) | null };
let answer: SmsAnalysis;

beforeEach(() => {
  vi.useFakeTimers();
  setPageLanguage('fr');
  localStorage.clear();
  toasts = [];
  infos = [];
  flushRef = { current: null };
  answer = analysis();
  host = installTestHost(
    {},
    {
      sms_analyze: (args) => ({ analysis: answer, gsm: String(args.text) }),
      message_set: (args) => docInfo({ columns, message: args.message as Message }),
      api_senders: () => ({ OK: ['Boutique'], PENDING: [], BLOCKED: [] }),
    },
  );
});
afterEach(() => {
  cleanup();
  removeTestHost();
  vi.useRealTimers();
  backEnd.account = false;
});

function editor(message: Partial<Message> = {}) {
  const info = docInfo({ columns, message: { ...docInfo().message, ...message } });
  return render(
    <MessageEditor
      info={info}
      onInfo={(next) => infos.push(next)}
      onToast={(text) => toasts.push(text)}
      flushRef={flushRef}
      onPreview={vi.fn()}
      onSenders={vi.fn()}
    />,
  );
}

const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const textArea = () => screen.getByRole('textbox', { name: 'Texte du SMS' }) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(textArea(), { target: { value: text } });
const calls = (cmd: string) => host.ops().filter((o) => o.cmd === cmd);
const counter = () => screen.getByTestId('sms-counter');

describe('message editor', () => {
  it('stores the text 400 ms after the last change and counts it after 150 ms without its fields', async () => {
    const view = editor();
    type('Bonjour');
    await wait(100);
    type('Bonjour {{Nom}}\nà bientôt');
    await wait(149);
    expect(calls('sms_analyze')).toEqual([]);
    await wait(1);
    expect(calls('sms_analyze').map((c) => c.args)).toEqual([{ text: 'Bonjour \nà bientôt', encoding: 'auto' }]);
    expect(calls('message_set')).toEqual([]);
    await wait(250);
    expect(calls('message_set').map((c) => (c.args.message as Message).text)).toEqual(['Bonjour {{Nom}}\nà bientôt']);
    expect(counter().textContent).toBe('∼ 12 / ∼ 160 · ∼ 1 SMS');
    // The campaign's answer is the editor's own save coming back: nothing changes and nothing is sent again.
    type('Bonjour {{Nom}}\nà bientôt !');
    view.rerender(<MessageEditor info={infos[0]} onInfo={() => {}} onToast={() => {}} flushRef={flushRef} onPreview={vi.fn()} onSenders={vi.fn()} />);
    expect(textArea().value).toBe('Bonjour {{Nom}}\nà bientôt !');
    await wait(400);
    expect(calls('message_set')).toHaveLength(2);
  });

  it('a blank text asks for no count and reads 0 / 160', async () => {
    editor();
    type('   ');
    await wait(500);
    expect(calls('sms_analyze')).toEqual([]);
    expect(counter().textContent).toBe('0 / 160');
    expect(screen.getByTestId('sms-bubble').textContent).toBe("Le contenu de votre SMS s'affichera ici…");
  });

  it.each([
    [
      'a 9-part message blocks with the limit',
      analysis({ chars: 1300, parts: 9 }),
      "⚠ Message trop long : 9 SMS, la limite est de 8. Raccourcissez-le pour pouvoir l'envoyer.",
    ],
    ['a Unicode character without replacement costs a part', analysis({ encoding: 'unicode', chars: 80, parts: 2, perSms: 70, perPart: 67, nonGsm: ['😀'], gsmParts: 1 }), '⚠ « 😀 » fait passer le message à 2 SMS au lieu de 1. Retirez-le pour revenir à 1 SMS.'],
  ])('advice: %s', async (_name, a, line) => {
    answer = a;
    editor();
    type('texte');
    await wait(150);
    expect(screen.getByText(line)).toBeTruthy();
    expect(counter().className.includes('ko')).toBe(a.parts > 8);
  });

  it('"Remplacer automatiquement" puts the GSM replacements in the text, outside the merge fields', async () => {
    answer = analysis({ encoding: 'unicode', parts: 2, perSms: 70, perPart: 67, substitutions: [['’', "'"]], gsmParts: 1 });
    editor();
    type('L’offre {{Nom’}}');
    await wait(150);
    expect(screen.getByText(/« ’ » fait passer le message à 2 SMS au lieu de 1/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remplacer automatiquement' }));
    expect(textArea().value).toBe("L'offre {{Nom’}}");
  });

  it('a refused save keeps the text pending: the flush rejects, and the next flush sends it again', async () => {
    let refuse = true;
    host.op('message_set', (args) => {
      if (refuse) throw 'Erreur du fichier de campagne : disque plein';
      return docInfo({ message: args.message as Message });
    });
    editor();
    type('Promo');
    await expect(act(() => flushRef.current!())).rejects.toBe('Erreur du fichier de campagne : disque plein');
    expect(toasts).toEqual([]);
    refuse = false;
    await act(() => flushRef.current!());
    await act(() => flushRef.current!());
    expect(calls('message_set').map((c) => (c.args.message as Message).text)).toEqual(['Promo', 'Promo']);
    expect(infos).toHaveLength(1);
  });

  it('a refused save on its own delay shows the error, and leaving the page saves what is pending', async () => {
    host.op('message_set', () => {
      throw 'Encodage inconnu.';
    });
    const view = editor();
    type('Promo');
    await wait(400);
    expect(toasts).toEqual(['Encodage inconnu.']);
    host.op('message_set', (args) => docInfo({ message: args.message as Message }));
    view.unmount();
    await wait(0);
    expect(calls('message_set')).toHaveLength(2);
    expect(flushRef.current).toBeNull();
  });

  it('a custom sender on a commercial message shows the STOP zone and counts the mention; a notification drops it', async () => {
    backEnd.account = true;
    editor({ text: 'Soldes' });
    await wait(0);
    expect(screen.queryByText(/une mention de désabonnement est ajoutée/)).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: /Personnaliser l'expéditeur/ }));
    expect((screen.getByRole('combobox', { name: 'Expéditeur' }) as HTMLSelectElement).value).toBe('Boutique');
    await wait(150);
    expect(screen.getByText(/une mention de désabonnement est ajoutée/)).toBeTruthy();
    expect(calls('sms_analyze').at(-1)?.args.text).toBe(`Soldes${franceStopMention}`);
    expect(screen.getByTestId('sms-bubble').textContent).toBe(`Soldes${franceStopMention}`);
    fireEvent.click(screen.getByRole('radio', { name: /Notification/ }));
    await wait(400);
    expect(screen.queryByText(/une mention de désabonnement est ajoutée/)).toBeNull();
    expect(calls('sms_analyze').at(-1)?.args.text).toBe('Soldes');
    expect(calls('message_set').at(-1)?.args.message).toMatchObject({ sender: 'Boutique', strategy: 'notification', allowReply: false });
  });

  it('allowing replies removes the custom sender', async () => {
    editor({ text: 'Soldes', sender: 'Boutique' });
    fireEvent.click(screen.getByRole('checkbox', { name: /Autoriser les réponses/ }));
    await wait(400);
    expect(calls('message_set').at(-1)?.args.message).toMatchObject({ sender: null, allowReply: true });
    expect(screen.queryByRole('combobox', { name: 'Expéditeur' })).toBeNull();
  });

  it('inserts a field and an emoji at the caret; the emoji keeps its variation selector and joins the recent list', async () => {
    localStorage.setItem('tolvix.recentEmojis', JSON.stringify(['😀', '❤️', 42]));
    editor({ text: 'Bonjour !' });
    textArea().setSelectionRange(8, 8);
    fireEvent.click(screen.getByRole('button', { name: /Champs/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Nom' }));
    expect(textArea().value).toBe('Bonjour {{Nom}}!');
    textArea().setSelectionRange(16, 16);
    fireEvent.click(screen.getByRole('button', { name: /Emoji/ }));
    expect(screen.getByRole('tab', { name: 'Récents' })).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Insérer ❤️' })[0]);
    expect(textArea().value).toBe('Bonjour {{Nom}}!\u2764\uFE0F');
    expect(JSON.parse(localStorage.getItem('tolvix.recentEmojis')!)).toEqual(['❤️', '😀']);
    expect(screen.queryByRole('dialog', { name: 'Emoji' })).toBeNull();
  });

  it('the fields menu offers the columns, functions, dates and phone, and says when there is no column', async () => {
    render(
      <MessageEditor
        info={docInfo({ functions: ['Civ'], dateFields: ['date'] })}
        onInfo={() => {}}
        onToast={() => {}}
        flushRef={flushRef}
        onPreview={() => {}}
        onSenders={() => {}}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: /Champs/ }));
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual([
      'Aucune colonne dans la liste',
      'Civ',
      'date',
      'Numéro du destinataire (phone)',
      'Gérer mes fonctions…',
    ]);
  });

  it('shortens after saving the pending text, reports the counts, and keeps the link button off for short links only', async () => {
    let refuse = false;
    host.op('message_shorten_links', () => {
      if (refuse) throw 'Le raccourcisseur n\'a pas répondu.';
      return { info: docInfo({ message: { ...docInfo().message, text: 'https://drvm.fr/s1 {{x}}' } }), shortened: [['https://a.fr', 'https://drvm.fr/s1']], skipped: ['https://b.fr/{{x}}'] };
    });
    editor({ text: 'Voir https://drvm.fr/abc' });
    const shorten = () => screen.getByRole('button', { name: /Raccourcir les liens/ }) as HTMLButtonElement;
    expect(shorten().disabled).toBe(true);
    expect((screen.getByRole('button', { name: /Reformuler/ }) as HTMLButtonElement).disabled).toBe(false);
    type('https://a.fr https://b.fr/{{x}}');
    fireEvent.click(shorten());
    await wait(0);
    expect(host.ops().map((o) => o.cmd).filter((c) => c === 'message_set' || c === 'message_shorten_links')).toEqual(['message_set', 'message_shorten_links']);
    expect(toasts).toEqual(['1 lien raccourci, 1 laissé tel quel (champ de fusion dans le lien).']);
    expect(infos.at(-1)?.message.text).toBe('https://drvm.fr/s1 {{x}}');
    expect(screen.queryByRole('status')).toBeNull();
    refuse = true;
    fireEvent.click(shorten());
    await wait(0);
    expect(toasts.at(-1)).toBe("Le raccourcisseur n'a pas répondu.");
    type('  ');
    expect((screen.getByRole('button', { name: /Reformuler/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: /Traduire/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});
