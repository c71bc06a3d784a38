// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useListing } from './useConnectorForm';

afterEach(cleanup);

interface Row {
  id: string;
}

describe('a connector listing', () => {
  it('keeps the message of a failed listing through a field change, and forgets rows, pick and message on the next one', async () => {
    const { result } = renderHook(() => useListing<Row>((r) => r.id));
    await act(async () => {
      expect(await result.current.list(async () => [{ id: 'a' }, { id: 'b' }])).toHaveLength(2);
    });
    act(() => result.current.pick({ id: 'b' }));
    expect(result.current.picked).toEqual({ id: 'b' });

    await act(async () => {
      expect(
        await result.current.list(async () => {
          throw 'Clé refusée';
        }),
      ).toEqual([]);
    });
    expect(result.current).toMatchObject({ listing: false, error: 'Clé refusée', rows: null, picked: null });
    act(() => result.current.drop());
    expect(result.current.error).toBe('Clé refusée');

    let answer!: (rows: unknown) => void;
    let running!: Promise<Row[]>;
    act(() => {
      running = result.current.list(() => new Promise((resolve) => (answer = resolve)));
    });
    expect(result.current).toMatchObject({ listing: true, error: null, rows: null });
    // An answer that is no list lists nothing rather than breaking the form.
    await act(async () => {
      answer({ unexpected: true });
      await running;
    });
    expect(result.current).toMatchObject({ listing: false, error: null, rows: [] });
  });
});
