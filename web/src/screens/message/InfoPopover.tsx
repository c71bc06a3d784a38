// A small icon button that opens a panel of explanations below itself, kept inside the window.
import { CircleHelp, Info } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export interface InfoPopoverProps {
  label: string;
  help?: boolean;
  children: ReactNode;
}

const gap = 6;
const overhang = 8;

export function InfoPopover({ label, help = false, children }: InfoPopoverProps) {
  const [at, setAt] = useState<{ top: number; right: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const Icon = help ? CircleHelp : Info;

  const toggle = () => {
    if (at) return setAt(null);
    const r = button.current?.getBoundingClientRect();
    if (!r) return;
    const right = Math.max(overhang, window.innerWidth - (r.right + overhang));
    setAt({ top: r.bottom + gap, right });
  };

  useLayoutEffect(() => {
    if (!at) return;
    const close = () => setAt(null);
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (panel.current?.contains(target) || button.current?.contains(target));
    const onDown = (e: MouseEvent) => {
      if (!inside(e.target)) close();
    };
    const onScroll = (e: Event) => {
      if (!inside(e.target)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [at]);

  return (
    <>
      <button type="button" ref={button} className="icon-button info-popover-button" title={label} aria-label={label} aria-expanded={at !== null} onClick={toggle}>
        <Icon size={15} aria-hidden />
      </button>
      {at ? (
        <div ref={panel} className="info-popover" role="dialog" aria-label={label} style={{ top: at.top, right: at.right }}>
          {children}
        </div>
      ) : null}
    </>
  );
}
