// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPageLanguage } from '../i18n';
import { DialogHost, askChoice, askText, confirmDanger, confirmWithCount, countMatches } from './index';

beforeEach(() => setPageLanguage('fr'));
afterEach(cleanup);

describe('countMatches', () => {
  it.each([
    ['1234', 1234, true],
    ['1 234', 1234, true],
    ['1\u00a0234', 1234, true],
    ['1\u202f234', 1234, true],
    ['1.234', 1234, true],
    ['1,234', 1234, true],
    ["1'234", 1234, true],
    ['1\u2019234', 1234, true],
    [' 12 ', 12, true],
    ['1235', 1234, false],
    ['1234a', 1234, false],
    ['1-234', 1234, false],
    ['', 0, false],
    [' . ', 0, false],
  ])('%j against %d is %s', (typed, count, expected) => {
    expect(countMatches(typed, count)).toBe(expected);
  });
});

describe('without a mounted host', () => {
  it('answers at once as cancelled', async () => {
    await expect(askChoice({ title: 't', text: 'x', buttons: [{ id: 'ok', label: 'OK' }] })).resolves.toBe('cancel');
    await expect(confirmDanger('t', 'x', 'Supprimer')).resolves.toBe(false);
    await expect(askText('t', 'l', 'v')).resolves.toBeNull();
    await expect(confirmWithCount({ title: 't', text: 'x', label: 'l', action: 'a', count: 3 })).resolves.toBe(false);
  });
});

describe('DialogHost', () => {
  const buttons = (...specs: [string, { primary?: boolean; danger?: boolean }?][]) =>
    specs.map(([id, flags]) => ({ id, label: id.toUpperCase(), ...flags }));

  it.each([
    ['the primary button', { buttons: buttons(['a'], ['b', { primary: true }], ['c']) }, 'B'],
    ['the first without a primary one', { buttons: buttons(['a'], ['b']) }, 'A'],
    ['the last when one is dangerous', { buttons: buttons(['a', { danger: true }], ['b', { primary: true }], ['c']) }, 'C'],
    ['the named button', { buttons: buttons(['a', { danger: true }], ['b']), focus: 'a' }, 'A'],
    ['the first when the name matches none', { buttons: buttons(['a'], ['b', { danger: true }]), focus: 'zz' }, 'A'],
  ])('focuses %s', async (_, request, focused) => {
    render(<DialogHost />);
    let answer: Promise<string> = Promise.resolve('');
    act(() => {
      answer = askChoice({ title: 'Titre', text: 'Ligne 1\nLigne 2', ...request });
    });
    const dialog = await screen.findByRole('alertdialog', { name: 'Titre' });
    expect(document.activeElement?.textContent).toBe(focused);
    expect(dialog.textContent).toContain('Ligne 1\nLigne 2');
    act(() => (document.activeElement as HTMLButtonElement).click());
    await expect(answer).resolves.toBe(focused.toLowerCase());
  });

  it('shows queued questions one at a time, in order, and Escape cancels the one shown', async () => {
    render(<DialogHost />);
    let first: Promise<string> = Promise.resolve('');
    let second: Promise<string> = Promise.resolve('');
    act(() => {
      first = askChoice({ title: 'Un', text: '', buttons: buttons(['yes']) });
      second = askChoice({ title: 'Deux', text: '', notice: 'Attention', buttons: buttons(['yes']) });
    });
    expect(screen.getAllByRole('alertdialog')).toHaveLength(1);
    act(() => {
      fireEvent.keyDown(window, { key: 'Escape' });
    });
    await expect(first).resolves.toBe('cancel');
    expect(screen.getByRole('alertdialog', { name: 'Deux' }).textContent).toContain('Attention');
    fireEvent.click(screen.getByText('YES'));
    await expect(second).resolves.toBe('yes');
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('keeps Escape from the page while a dialog is shown', () => {
    render(<DialogHost />);
    let seen = 0;
    const onKey = () => seen++;
    window.addEventListener('keydown', onKey);
    act(() => {
      void askChoice({ title: 'Un', text: '', buttons: buttons(['yes']) });
    });
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Escape' });
    window.removeEventListener('keydown', onKey);
    expect(seen).toBe(1);
  });

  it('never closes on a press of the backdrop', async () => {
    render(<DialogHost />);
    act(() => {
      void askChoice({ title: 'Un', text: '', buttons: buttons(['yes']) });
    });
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
    expect(screen.getByRole('alertdialog', { name: 'Un' })).toBeTruthy();
    expect(document.querySelector('.modal-frame.nudge')).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
  });

  it('asks a text before any queued question, trims it and refuses a blank one', async () => {
    render(<DialogHost />);
    let question: Promise<string> = Promise.resolve('');
    let text: Promise<string | null> = Promise.resolve(null);
    act(() => {
      question = askChoice({ title: 'Question', text: '', buttons: buttons(['yes']) });
      text = askText('Nouvelle colonne', 'Nom', '  ');
    });
    const input = screen.getByLabelText('Nom') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    const valider = screen.getByText('Valider') as HTMLButtonElement;
    expect(valider.disabled).toBe(true);
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.change(input, { target: { value: '  Ville ' } });
    expect(valider.disabled).toBe(false);
    fireEvent.keyDown(input, { key: 'Enter' });
    await expect(text).resolves.toBe('Ville');
    expect(screen.getByRole('alertdialog', { name: 'Question' })).toBeTruthy();
    fireEvent.click(screen.getByText('YES'));
    await expect(question).resolves.toBe('yes');
  });

  it('gives null when the text prompt is cancelled', async () => {
    render(<DialogHost />);
    let text: Promise<string | null> = Promise.resolve('x');
    act(() => {
      text = askText('Titre', 'Nom', 'Paris');
    });
    fireEvent.click(screen.getByText('Annuler'));
    await expect(text).resolves.toBeNull();
  });

  it('confirms a typed count only while it matches', async () => {
    render(<DialogHost />);
    let confirmed: Promise<boolean> = Promise.resolve(false);
    act(() => {
      confirmed = confirmWithCount({
        title: 'Retirer 1 234 numéros',
        text: 'Action définitive.',
        note: 'Une copie est gardée.',
        label: 'Nombre à taper',
        action: 'Retirer',
        count: 1234,
      });
    });
    const input = screen.getByLabelText('Nombre à taper') as HTMLInputElement;
    expect(input.inputMode).toBe('numeric');
    const action = screen.getByText('Retirer') as HTMLButtonElement;
    fireEvent.change(input, { target: { value: '1 235' } });
    expect(action.disabled).toBe(true);
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.change(input, { target: { value: '1\u202f234' } });
    expect(action.disabled).toBe(false);
    fireEvent.keyDown(input, { key: 'Enter' });
    await expect(confirmed).resolves.toBe(true);
  });

  it('resolves a dangerous confirmation with its action button', async () => {
    render(<DialogHost />);
    let confirmed: Promise<boolean> = Promise.resolve(false);
    act(() => {
      confirmed = confirmDanger('Supprimer ?', 'Les lignes seront supprimées.', 'Supprimer');
    });
    expect(document.activeElement?.textContent).toBe('Annuler');
    fireEvent.click(screen.getByText('Supprimer'));
    await expect(confirmed).resolves.toBe(true);
  });
});
