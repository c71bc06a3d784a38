// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { ModalBackdrop, handFocusTo, resetFocusHandOff, useFocusTarget } from './index';

afterEach(() => {
  cleanup();
  resetFocusHandOff();
});

function Target({ disabled = false }: { disabled?: boolean }) {
  const ref = useFocusTarget<HTMLButtonElement>('next', !disabled);
  return (
    <button ref={ref} type="button" disabled={disabled}>
      next
    </button>
  );
}

// A step started from `opener`, run in a modal; `finish` ends it as the real ones end: the modal closes, the opener
// stays or goes, the target comes or was there.
function Step({ keepOpener, targetFirst }: { keepOpener: boolean; targetFirst: boolean }) {
  const [phase, setPhase] = useState<'idle' | 'modal' | 'done'>('idle');
  return (
    <>
      {phase === 'idle' || keepOpener ? (
        <button type="button" onClick={() => setPhase('modal')}>
          opener
        </button>
      ) : null}
      {targetFirst || phase === 'done' ? <Target /> : null}
      {phase === 'modal' ? (
        <ModalBackdrop>
          <div role="dialog">
            <button
              type="button"
              onClick={() => {
                handFocusTo('next');
                setPhase('done');
              }}
            >
              finish
            </button>
          </div>
        </ModalBackdrop>
      ) : null}
    </>
  );
}

const focused = () => document.activeElement?.textContent ?? '';

describe('the focus handed to the next step', () => {
  it.each([
    ['the target was there', true],
    ['the target comes with the end of the step', false],
  ])('goes to the target once the modal closes and its opener is gone: %s', (_, targetFirst) => {
    render(<Step keepOpener={false} targetFirst={targetFirst} />);
    screen.getByText('opener').focus();
    fireEvent.click(screen.getByText('opener'));
    expect(focused()).toBe('finish');
    fireEvent.click(screen.getByText('finish'));
    expect(focused()).toBe('next');
  });

  it('leaves the focus on an opener the modal gave it back to', () => {
    render(<Step keepOpener targetFirst />);
    screen.getByText('opener').focus();
    fireEvent.click(screen.getByText('opener'));
    fireEvent.click(screen.getByText('finish'));
    expect(focused()).toBe('opener');
  });

  it('waits for a disabled target to be usable', () => {
    const view = render(<Target disabled />);
    act(() => handFocusTo('next'));
    expect(document.activeElement).toBe(document.body);
    view.rerender(<Target />);
    expect(focused()).toBe('next');
  });

  it.each([
    ['key', () => fireEvent.keyDown(document.body, { key: 'Tab' })],
    ['press', () => fireEvent.pointerDown(document.body)],
  ])('is dropped by a %s of the user before the target comes', (_, act_) => {
    const view = render(<span />);
    act(() => handFocusTo('next'));
    act_();
    view.rerender(<Target />);
    expect(document.activeElement).toBe(document.body);
  });
});
