// A dialog body that scrolls only when its content does not fit: `data-fit` is set while it fits, and the style
// sheet hides the overflow then, so that no scroll bar flickers while the content changes.
import { useLayoutEffect, useRef, type ReactNode } from 'react';

export function fits(box: { scrollHeight: number; clientHeight: number; scrollWidth: number; clientWidth: number }): boolean {
  return box.scrollHeight - box.clientHeight <= 1 && box.scrollWidth - box.clientWidth <= 1;
}

export function FitBox({ className, children }: { className?: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const check = () => {
    const box = ref.current;
    if (!box) return;
    if (fits(box)) box.setAttribute('data-fit', '');
    else box.removeAttribute('data-fit');
  };
  useLayoutEffect(check);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(check);
    sizes?.observe(box);
    const changes = new MutationObserver(check);
    changes.observe(box, { childList: true, subtree: true, characterData: true });
    return () => {
      sizes?.disconnect();
      changes.disconnect();
    };
  }, []);
  return (
    <div ref={ref} className={`fit-box ${className ?? ''}`}>
      {children}
    </div>
  );
}
