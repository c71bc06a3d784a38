// @vitest-environment jsdom
import { screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

async function startPage() {
  vi.resetModules();
  await import('./main');
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  localStorage.clear();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('start-up', () => {
  it('forgets a pending sign-in, keeps other storage, and shows only the logo', async () => {
    localStorage.setItem('tolvix.oauth', '{"state":"x"}');
    localStorage.setItem('tolvix.other', 'kept');
    await startPage();
    expect(localStorage.getItem('tolvix.oauth')).toBeNull();
    expect(localStorage.getItem('tolvix.other')).toBe('kept');
    const root = document.getElementById('root')!;
    expect(root.contains(await screen.findByRole('img', { name: 'Tolvix' }))).toBe(true);
    expect(root.textContent).toBe('');
  });

  it.each([
    ['the removal throws', () => vi.spyOn(Storage.prototype, 'removeItem')],
    ['storage itself is refused', () => vi.spyOn(window, 'localStorage', 'get')],
  ])('still shows the splash when %s', async (_, spy) => {
    spy().mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    await startPage();
    expect(await screen.findByRole('img', { name: 'Tolvix' })).toBeTruthy();
  });
});
