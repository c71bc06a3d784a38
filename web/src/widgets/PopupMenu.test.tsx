// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PopupMenu, menuLeft, nextIndex, type MenuItem } from './PopupMenu';

afterEach(cleanup);

const chosen = vi.fn();
const items: MenuItem[] = [
  { label: 'Ajouter', onClick: () => chosen('Ajouter') },
  { label: 'Supprimer', disabled: true, title: 'Pas encore', onClick: () => chosen('Supprimer') },
  {
    label: 'Surligner…',
    submenu: [
      { label: 'Bleu', onClick: () => chosen('Bleu') },
      { label: 'Jaune', onClick: () => chosen('Jaune') },
    ],
  },
  { label: 'Rechercher…', onClick: () => chosen('Rechercher') },
];

// A button that opens the menu, as the toolbar's drop-downs do.
function Opener() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Outils
      </button>
      {open ? <PopupMenu items={items} x={0} y={0} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

function openMenu() {
  chosen.mockClear();
  render(<Opener />);
  const opener = screen.getByRole('button', { name: 'Outils' });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

const focused = () => document.activeElement?.querySelector('.popup-label')?.textContent ?? document.activeElement?.textContent;
const press = (key: string, init: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(document.activeElement!, { key, ...init });

describe('the roving focus of a menu list', () => {
  it.each([
    ['ArrowDown', 0, 1],
    ['ArrowDown', 3, 0],
    ['ArrowUp', 0, 3],
    ['ArrowUp', -1, 3],
    ['ArrowDown', -1, 0],
    ['Home', 2, 0],
    ['End', 1, 3],
    ['a', 1, null],
  ])('%s from %i of 4 goes to %s', (key, at, to) => {
    expect(nextIndex(key, at, 4)).toBe(to);
  });
});

describe('where a menu opens across the window', () => {
  // A 240 px menu in a 960 px window; a submenu's parent spans 700 to 940.
  it.each([
    ['a menu that fits stays at its point', 100, undefined, 100],
    ['a top-level menu past the right edge moves left until it fits', 900, undefined, 714],
    ['a submenu that fits opens on the right of its parent', 400, 160, 400],
    ['a submenu past the right edge opens on the left of its parent', 940, 700, 460],
    ['a submenu with room on neither side fits against the right edge', 940, 200, 714],
  ])('%s', (_, x, flipX, left) => {
    expect(menuLeft(x, 240, 960, flipX)).toBe(left);
  });
});

describe('a pop-up menu from the keyboard', () => {
  it('opens with the focus on its first item, exposes menu roles, and walks the items with the arrows, disabled ones included', () => {
    openMenu();
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(screen.getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['Ajouter', 'Supprimer', 'Surligner…', 'Rechercher…']);
    expect(focused()).toBe('Ajouter');
    press('ArrowDown');
    expect(focused()).toBe('Supprimer');
    expect((document.activeElement as HTMLElement).title).toBe('Pas encore');
    press('End');
    press('ArrowDown');
    expect(focused()).toBe('Ajouter');
  });

  it('Enter on a disabled item does nothing; Enter and Space choose an item, close the menu and give the focus back to the button', () => {
    const opener = openMenu();
    press('ArrowDown');
    press('Enter');
    expect(chosen).not.toHaveBeenCalled();
    expect(screen.queryByRole('menu')).not.toBeNull();
    press('End');
    press(' ');
    expect(chosen).toHaveBeenCalledWith('Rechercher');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('ArrowRight enters a submenu, ArrowLeft comes back to its item, and Enter in the submenu chooses', () => {
    openMenu();
    press('End');
    press('ArrowUp');
    expect(focused()).toBe('Surligner…');
    press('ArrowRight');
    expect(screen.getAllByRole('menu')).toHaveLength(2);
    expect(focused()).toBe('Bleu');
    expect(screen.getByRole('menuitem', { name: 'Surligner…' }).getAttribute('aria-expanded')).toBe('true');
    press('ArrowLeft');
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(focused()).toBe('Surligner…');
    press('Enter');
    press('ArrowDown');
    press('Enter');
    expect(chosen).toHaveBeenCalledWith('Jaune');
  });

  it.each(['Escape', 'Tab'])('%s closes the whole menu, from a submenu too, and gives the focus back to the button', (key) => {
    const opener = openMenu();
    press('End');
    press('ArrowUp');
    press('ArrowRight');
    press(key);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(chosen).not.toHaveBeenCalled();
  });
});
