// The emoji picker: tabs over the groups (and the recent emoji), the body listing every group under its name.
import { Clock } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { markText, tr } from '../../foundation/i18n';
import { readJsonArray, storageKeys, writeJson } from '../../foundation/storage';
import { emojiGroups } from './emoji';
import { recentEmojisFrom, withRecentEmoji } from './message';

export interface EmojiPickerProps {
  x: number;
  y: number;
  onPick: (emoji: string) => void;
  onClose: () => void;
}

// A group counts as current once its top has come within this distance of the scroll position.
const currentSlack = 8;

export function EmojiPicker({ x, y, onPick, onClose }: EmojiPickerProps) {
  const [recent] = useState(() => recentEmojisFrom(readJsonArray(storageKeys.recentEmojis)));
  const groups = [...(recent.length > 0 ? [{ name: markText('Récents'), emoji: recent, recent: true }] : []), ...emojiGroups.map((g) => ({ ...g, recent: false }))];
  const [current, setCurrent] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const sections = useRef<(HTMLElement | null)[]>([]);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Node && root.current?.contains(e.target))) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        closeRef.current();
      }
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  const onScroll = () => {
    const box = body.current;
    if (!box) return;
    let at = 0;
    sections.current.forEach((s, i) => {
      if (s && s.offsetTop - box.offsetTop <= box.scrollTop + currentSlack) at = i;
    });
    setCurrent(at);
  };

  const showGroup = (i: number) => {
    const box = body.current;
    const s = sections.current[i];
    if (box && s) box.scrollTo?.({ top: s.offsetTop - box.offsetTop, behavior: 'smooth' });
    setCurrent(i);
  };

  const pick = (emoji: string) => {
    writeJson(storageKeys.recentEmojis, withRecentEmoji(recent, emoji));
    onPick(emoji);
    onClose();
  };

  return (
    <div ref={root} className="emoji-picker" style={{ left: x, top: y }} role="dialog" aria-label={tr('Emoji')} onMouseDown={(e) => e.preventDefault()}>
      <div className="emoji-tabs" role="tablist">
        {groups.map((g, i) => {
          const name = tr(g.name);
          return (
            <button key={g.name} type="button" role="tab" aria-selected={current === i} title={name} aria-label={name} onClick={() => showGroup(i)}>
              {g.recent ? <Clock size={15} aria-hidden /> : g.emoji[0]}
            </button>
          );
        })}
      </div>
      <div className="emoji-body" ref={body} onScroll={onScroll}>
        {groups.map((g, i) => (
          <section key={g.name} ref={(el) => void (sections.current[i] = el)}>
            <h3>{tr(g.name)}</h3>
            <div className="emoji-grid">
              {g.emoji.map((emoji) => (
                <button key={emoji} type="button" aria-label={tr('Insérer {emoji}', { emoji })} onClick={() => pick(emoji)}>
                  {emoji}
                </button>
              ))}
            </div>
          </section>
        ))}
      </div>
      <div className="emoji-foot">{tr('Un emoji réduit la place : 70 caractères par SMS au lieu de 160, et il en compte 2.')}</div>
    </div>
  );
}
