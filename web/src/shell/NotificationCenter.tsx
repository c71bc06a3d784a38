// The bell of the ribbon, its unread counter and the panel of the notifications kept for the account.
import { Bell, CircleAlert, Info, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { tr } from '../foundation/i18n';
import { counterText, notificationTime, unreadCount, type ShellNotification } from './notifications';

export interface NotificationCenterProps {
  notifications: readonly ShellNotification[];
  seen: string;
  campaign: string | null;
  onOpened: () => void;
  onClear: () => void;
  onAction: (fix: string) => void;
}

export function NotificationCenter({ notifications, seen, campaign, onOpened, onClear, onAction }: NotificationCenterProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const unread = unreadCount(notifications, seen);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    const onPress = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onPress);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onPress);
    };
  }, [open]);

  const toggle = () => {
    if (!open) onOpened();
    setOpen(!open);
  };

  return (
    <div className="notif" ref={box}>
      <button type="button" className="notif-bell" title={tr('Notifications')} aria-label={tr('Notifications')} onClick={toggle}>
        <Bell size={17} aria-hidden />
        {unread > 0 ? <span className="notif-count">{counterText(unread)}</span> : null}
      </button>
      {open ? (
        <div className="notif-panel" role="dialog" aria-label={tr('Notifications')}>
          <div className="notif-head">
            <strong>{tr('Notifications')}</strong>
            {notifications.length > 0 ? (
              <button type="button" className="btn-link" onClick={onClear}>
                {tr('Tout effacer')}
              </button>
            ) : null}
            <button type="button" className="icon-button" aria-label={tr('Fermer')} title={tr('Fermer')} onClick={() => setOpen(false)}>
              <X size={16} aria-hidden />
            </button>
          </div>
          {notifications.length === 0 ? (
            <p className="notif-empty">
              {tr(
                "Aucune notification pour l'instant : les résultats des imports et des envois, et les erreurs, s'afficheront ici.",
              )}
            </p>
          ) : (
            <ul className="notif-list">
              {notifications.map((n) => (
                <li key={n.id} className={`notif-item level-${n.level}`}>
                  {n.level === 'error' ? <CircleAlert size={16} className="ico-ko" aria-hidden /> : <Info size={16} className="ico-accent" aria-hidden />}
                  <div>
                    <div className="notif-text selectable">{n.text}</div>
                    <div className="notif-meta">
                      {notificationTime(n.at)}
                      {n.campaign ? ` · ${n.campaign}` : ''}
                    </div>
                    {n.action && (n.campaign === null || n.campaign === campaign) ? (
                      <button
                        type="button"
                        className="btn-link"
                        onClick={() => {
                          setOpen(false);
                          onAction(n.action!.fix);
                        }}
                      >
                        {n.action.label}
                      </button>
                    ) : null}
                  </div>
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
