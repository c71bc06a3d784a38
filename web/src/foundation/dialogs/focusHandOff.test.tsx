// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useEffect, useRef, useState } from 'react';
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

// A wizard in a modal: the control that leads to the next step goes with its step, whose first control is the target.
function Wizard({ ready = true }: { ready?: boolean }) {
  const [step, setStep] = useState(1);
  return (
    <ModalBackdrop>
      <div role="dialog">
        {step === 1 ? (
          <button
            type="button"
            onClick={() => {
              handFocusTo('next');
              setStep(2);
            }}
          >
            go
          </button>
        ) : (
          <Target disabled={!ready} />
        )}
      </div>
    </ModalBackdrop>
  );
}

// A modal whose own control takes the focus as it opens, before the backdrop's effects run.
function OwnFocus({ how }: { how: 'autoFocus' | 'effect' }) {
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (how === 'effect') ok.current?.focus();
  }, [how]);
  return (
    <button ref={ok} type="button" autoFocus={how === 'autoFocus'}>
      ok
    </button>
  );
}

function Opener({ how }: { how: 'autoFocus' | 'effect' }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        opener
      </button>
      {open ? (
        <ModalBackdrop onEscape={() => setOpen(false)}>
          <div role="dialog">
            <OwnFocus how={how} />
          </div>
        </ModalBackdrop>
      ) : null}
    </>
  );
}

// The body's own text would read as a lone control's.
const focused = () => (document.activeElement === document.body ? '(body)' : (document.activeElement?.textContent ?? ''));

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

  it('goes to the next step of a wizard, a control of the modal on top', () => {
    render(<Wizard />);
    screen.getByText('go').focus();
    fireEvent.click(screen.getByText('go'));
    expect(focused()).toBe('next');
  });

  it('is dropped by a key in the modal that holds its target', () => {
    const view = render(<Wizard ready={false} />);
    fireEvent.click(screen.getByText('go'));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Tab' });
    (document.activeElement as HTMLElement).blur();
    view.rerender(<Wizard />);
    expect(focused()).toBe('(body)');
  });

  it.each(['autoFocus', 'effect'] as const)('goes back to the opener of a modal whose own control took it as it opened (%s)', (how) => {
    render(<Opener how={how} />);
    screen.getByText('opener').focus();
    fireEvent.click(screen.getByText('opener'));
    expect(focused()).toBe('ok');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByText('ok')).toBeNull();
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
