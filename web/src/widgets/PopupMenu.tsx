// A pop-up menu fixed at a window position, kept inside the window, with one level of submenus per item.
import { ChevronRight, type LucideIcon } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import './widgets.css';

export interface MenuItem {
  label: string;
  icon?: LucideIcon;
  iconClass?: 'success' | 'warning' | 'error' | 'accent' | 'dim';
  swatch?: string;
  shortcut?: string;
  disabled?: boolean;
  separatorBefore?: boolean;
  submenu?: MenuItem[];
  onClick?: () => void;
}

export interface PopupMenuProps {
  items: MenuItem[];
  x: number;
  y: number;
  onClose: () => void;
}

const margin = 6;
const iconClassName = { success: 'ico-ok', warning: 'ico-warn', error: 'ico-ko', accent: 'ico-accent', dim: 'ico-dim' } as const;

function MenuList({ items, x, y, onChoose }: { items: MenuItem[]; x: number; y: number; onChoose: (item: MenuItem) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const [open, setOpen] = useState<{ label: string; x: number; y: number } | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPos({
      left: Math.max(0, Math.min(x, window.innerWidth - width - margin)),
      top: Math.max(0, Math.min(y, window.innerHeight - height - margin)),
    });
  }, [x, y, items]);

  const openSub = (item: MenuItem, el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    setOpen({ label: item.label, x: r.right, y: r.top - 5 });
  };
  const sub = open ? items.find((i) => i.label === open.label && i.submenu) : undefined;

  return (
    <>
      <div ref={ref} className="popup-menu" role="menu" style={{ left: pos.left, top: pos.top }}>
        {items.map((item) => {
          const Icon = item.icon;
          return (
            <div key={item.label}>
              {item.separatorBefore ? <div className="popup-sep" role="separator" /> : null}
              <button
                type="button"
                role="menuitem"
                className={`popup-item${item.disabled ? ' disabled' : ''}${open?.label === item.label ? ' open' : ''}`}
                aria-disabled={item.disabled || undefined}
                aria-haspopup={item.submenu ? 'menu' : undefined}
                onMouseEnter={(e) => (item.submenu ? openSub(item, e.currentTarget) : setOpen(null))}
                onClick={(e) => {
                  if (item.submenu) openSub(item, e.currentTarget);
                  else if (!item.disabled) onChoose(item);
                }}
              >
                <span className="popup-icon">
                  {item.swatch ? (
                    <span className="swatch" style={{ background: item.swatch }} />
                  ) : Icon ? (
                    <Icon size={15} className={item.iconClass ? iconClassName[item.iconClass] : undefined} aria-hidden />
                  ) : null}
                </span>
                <span className="popup-label">{item.label}</span>
                {item.shortcut ? <span className="popup-shortcut">{item.shortcut}</span> : null}
                {item.submenu ? <ChevronRight size={14} aria-hidden /> : null}
              </button>
            </div>
          );
        })}
      </div>
      {sub?.submenu && open ? <MenuList items={sub.submenu} x={open.x} y={open.y} onChoose={onChoose} /> : null}
    </>
  );
}

export function PopupMenu({ items, x, y, onClose }: PopupMenuProps) {
  const layer = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest('.popup-menu')) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close.current();
      }
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  return (
    <div ref={layer} className="popup-layer" onContextMenu={(e) => e.preventDefault()}>
      <MenuList
        items={items}
        x={x}
        y={y}
        onChoose={(item) => {
          item.onClick?.();
          close.current();
        }}
      />
    </div>
  );
}
