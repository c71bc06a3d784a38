// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../../foundation/i18n';
import { installTestHost, removeTestHost, type TestHost } from '../../shell/testHost';
import { aiArgs, canGenerate, initialSettings, shortenedReport, type AssistAction } from './assist';
import { WritingAssistantDialog } from './WritingAssistantDialog';

beforeEach(() => setPageLanguage('fr'));
afterEach(() => {
  cleanup();
  removeTestHost();
  setPageLanguage('fr');
});

describe('assistance settings', () => {
  it.each([
    ['fr', 'translate', 'en'],
    ['en', 'translate', 'fr'],
    ['fr', 'message', 'fr'],
    ['en', 'message', 'en'],
  ] as const)('with the page in %s, %s proposes the language %s', (page, action, lng) => {
    setPageLanguage(page);
    expect(initialSettings({ action }).lng).toBe(lng);
  });

  it('needs a description longer than three characters, and a message for the other modes', () => {
    const s = (description: string) => ({ ...initialSettings({ action: 'message' }), description });
    expect(canGenerate('message', '', s('  abc  '), false)).toBe(false);
    expect(canGenerate('message', '', s('abcd'), false)).toBe(true);
    expect(canGenerate('message', '', s('abcd'), true)).toBe(false);
    expect(canGenerate('tone', ' \n', s(''), false)).toBe(false);
    expect(canGenerate('translate', 'Bonjour', s(''), false)).toBe(true);
  });

  it.each([
    ['message', { action: 'message', description: 'Soldes', lng: 'fr', emojis: true }],
    ['tone', { action: 'tone', text: 'Bonjour', tone: 'amical' }],
    ['translate', { action: 'translate', text: 'Bonjour', lng: 'fr' }],
  ] as const)('%s sends only its own keys', (action, expected) => {
    expect(aiArgs(action as AssistAction, 'Bonjour', { description: 'Soldes', lng: 'fr', emojis: true, tone: 'amical' })).toEqual(expected);
  });

  it.each([
    [1, 1, '1 lien raccourci, 1 laissé tel quel (champ de fusion dans le lien).'],
    [2, 0, '2 liens raccourcis.'],
    [3, 2, '3 liens raccourcis, 2 laissés tels quels (champ de fusion dans le lien).'],
  ])('reports %i shortened and %i skipped', (shortened, skipped, text) => {
    expect(shortenedReport(shortened, skipped)).toBe(text);
  });
});

describe('writing assistant dialog', () => {
  let host: TestHost;
  let replaced: string[];
  let appended: string[];
  const settle = () => act(async () => {});
  const button = (name: string) => screen.queryByRole('button', { name }) as HTMLButtonElement | null;

  function open(action: AssistAction, text: string, answer: (args: Record<string, unknown>) => unknown) {
    replaced = [];
    appended = [];
    host = installTestHost({}, { api_ai: answer });
    render(
      <WritingAssistantDialog mode={{ action }} text={text} onReplace={(p) => replaced.push(p)} onAppend={(p) => appended.push(p)} onClose={() => {}} />,
    );
  }

  it('drafts from the description, keeps the proposal through a refusal and hands it over', async () => {
    let n = 0;
    open('message', 'Ancien texte', () => {
      n += 1;
      if (n === 2) throw 'Crédit insuffisant.';
      return `Proposition ${n}`;
    });
    expect(screen.getByRole('dialog', { name: "Rédiger avec l'IA" })).toBeTruthy();
    const description = screen.getByPlaceholderText(/Exemple/);
    fireEvent.change(description, { target: { value: ' abc ' } });
    expect(button('Générer')!.disabled).toBe(true);
    fireEvent.change(description, { target: { value: 'abcd' } });
    fireEvent.click(button('Générer')!);
    await settle();
    expect(host.ops().filter((o) => o.cmd === 'api_ai').map((o) => o.args)).toEqual([{ action: 'message', description: 'abcd', lng: 'fr', emojis: false }]);
    expect(screen.getByTestId('assist-proposal').textContent).toBe('Proposition 1');
    fireEvent.click(button('Proposer autre chose')!);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Crédit insuffisant.');
    expect(screen.getByTestId('assist-proposal').textContent).toBe('Proposition 1');
    fireEvent.click(button('Ajouter à la fin')!);
    fireEvent.click(button('Remplacer le message')!);
    expect(appended).toEqual(['Proposition 1']);
    expect(replaced).toEqual(['Proposition 1']);
  });

  it.each([
    ['message', ''],
    ['tone', 'Bonjour'],
    ['translate', 'Bonjour'],
  ] as const)('offers no "Ajouter à la fin" in %s mode with the text %j', async (action, text) => {
    open(action, text, () => 'Texte proposé');
    if (action === 'message') fireEvent.change(screen.getByPlaceholderText(/Exemple/), { target: { value: 'Soldes' } });
    fireEvent.click(button('Générer')!);
    await settle();
    expect(button('Remplacer le message')).toBeTruthy();
    expect(button('Ajouter à la fin')).toBeNull();
  });

  it('warns of a blank message and cannot work on it', () => {
    open('translate', '  ', () => 'x');
    expect(screen.getByText('Le message est vide.')).toBeTruthy();
    expect(button('Générer')!.disabled).toBe(true);
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('en');
  });
});
