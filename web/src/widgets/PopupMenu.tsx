// A pop-up menu fixed at a window position, kept inside the window, with one level of submenus per item.
import { ChevronRight, type LucideIcon } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import './widgets.css';

export interface MenuItem {
  label: string;
  icon?: LucideIcon;
  iconClass?: 'success' | 'warning' | 'error' | 'accent' | 'dim';
  swatch?: string;
  shortcut?: string;
  disabled?: boolean;
  // Why the item is disabled, when it is.
  title?: string;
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

// Keyboard, as menus behave elsewhere on the desktop: the focus moves between the items of the list shown (the
// disabled ones too, so that their tooltip can be read), Enter or Space chooses, ArrowRight enters a submenu and
// ArrowLeft leaves it, Escape and Tab close the whole menu.
interface MenuListProps {
  items: MenuItem[];
  x: number;
  y: number;
  // A submenu's other side: the left edge of its parent, where it opens when it does not fit to the right.
  flipX?: number;
  // Each new value moves the focus to the first item.
  focusFirst: number;
  onChoose: (item: MenuItem) => void;
  onDismiss: () => void;
  onBack?: () => void;
}

export function nextIndex(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowUp':
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
  }
  return null;
}

// Where a menu of `width` goes across a window of `room`: at `x`, or when it does not fit there and a submenu has room
// on its parent's other side, ending at `flipX`; else as far right as it fits.
export function menuLeft(x: number, width: number, room: number, flipX?: number): number {
  if (x + width <= room - margin) return x;
  if (flipX !== undefined && flipX - width >= 0) return flipX - width;
  return Math.max(0, room - width - margin);
}

function MenuList({ items, x, y, flipX, focusFirst, onChoose, onDismiss, onBack }: MenuListProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const [open, setOpen] = useState<{ label: string; x: number; y: number; flipX: number; focus: number } | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPos({
      left: menuLeft(x, width, window.innerWidth, flipX),
      top: Math.max(0, Math.min(y, window.innerHeight - height - margin)),
    });
  }, [x, y, flipX, items]);

  const buttons = () => [...(ref.current?.querySelectorAll<HTMLButtonElement>(':scope > div > .popup-item') ?? [])];

  useEffect(() => {
    if (focusFirst > 0) buttons()[0]?.focus({ preventScroll: true });
  }, [focusFirst]);

  const openSub = (item: MenuItem, el: HTMLElement, focus: boolean) => {
    const r = el.getBoundingClientRect();
    setOpen((cur) => ({ label: item.label, x: r.right, y: r.top - 5, flipX: r.left, focus: focus ? (cur?.focus ?? 0) + 1 : (cur?.label === item.label ? cur.focus : 0) }));
  };
  const sub = open ? items.find((i) => i.label === open.label && i.submenu) : undefined;

  const onKeyDown = (e: ReactKeyboardEvent<HTMLButtonElement>, item: MenuItem) => {
    const take = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    const list = buttons();
    const to = nextIndex(e.key, list.indexOf(e.currentTarget), list.length);
    if (to !== null) {
      take();
      list[to].focus({ preventScroll: true });
      return;
    }
    switch (e.key) {
      case 'Enter':
      case ' ':
        take();
        if (item.submenu) openSub(item, e.currentTarget, true);
        else if (!item.disabled) onChoose(item);
        return;
      case 'ArrowRight':
        take();
        if (item.submenu) openSub(item, e.currentTarget, true);
        return;
      case 'ArrowLeft':
        take();
        onBack?.();
        return;
      case 'Escape':
      case 'Tab':
        take();
        onDismiss();
        return;
    }
  };

  return (
    <>
      <div ref={ref} className="popup-menu" role="menu" style={{ left: pos.left, top: pos.top }}>
        {items.map((item) => {
          const Icon = item.icon;
          return (
            <div key={item.label} role="none">
              {item.separatorBefore ? <div className="popup-sep" role="separator" /> : null}
              <button
                type="button"
                role="menuitem"
                tabIndex={-1}
                title={item.title}
                className={`popup-item${item.disabled ? ' disabled' : ''}${open?.label === item.label ? ' open' : ''}`}
                aria-disabled={item.disabled || undefined}
                aria-haspopup={item.submenu ? 'menu' : undefined}
                aria-expanded={item.submenu ? open?.label === item.label : undefined}
                onMouseEnter={(e) => {
                  e.currentTarget.focus({ preventScroll: true });
                  if (item.submenu) openSub(item, e.currentTarget, false);
                  else setOpen(null);
                }}
                onKeyDown={(e) => onKeyDown(e, item)}
                onClick={(e) => {
                  if (item.submenu) openSub(item, e.currentTarget, false);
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
      {sub?.submenu && open ? (
        <MenuList
          items={sub.submenu}
          x={open.x}
          y={open.y}
          flipX={open.flipX}
          focusFirst={open.focus}
          onChoose={onChoose}
          onDismiss={onDismiss}
          onBack={() => {
            const label = open.label;
            setOpen(null);
            buttons()
              .find((b) => b.querySelector('.popup-label')?.textContent === label)
              ?.focus({ preventScroll: true });
          }}
        />
      ) : null}
    </>
  );
}

export function PopupMenu({ items, x, y, onClose }: PopupMenuProps) {
  const close = useRef(onClose);
  close.current = onClose;
  // The element that had the focus when the menu opened (its button, or the grid) gets it back when the menu closes.
  const opener = useRef<Element | null>(null);

  useLayoutEffect(() => {
    opener.current = document.activeElement;
  }, []);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest('.popup-menu')) close.current();
    };
    // Escape also closes a menu that does not hold the focus, as after a click elsewhere in the page.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        dismiss();
      }
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  function dismiss() {
    const back = opener.current;
    close.current();
    if (back instanceof HTMLElement && back.isConnected) back.focus({ preventScroll: true });
  }

  return (
    <div className="popup-layer" onContextMenu={(e) => e.preventDefault()}>
      <MenuList
        items={items}
        x={x}
        y={y}
        focusFirst={1}
        onDismiss={dismiss}
        onChoose={(item) => {
          dismiss();
          item.onClick?.();
        }}
      />
    </div>
  );
}
