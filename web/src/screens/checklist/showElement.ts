// Brings the element a check point names into view on its page, which may still be drawing: it is looked for
// again every 50 ms, 40 times in all, then given up quietly.
const attempts = 40;
const interval = 50;
const highlight = 3000;
const fields = 'input, select, textarea';

const clearing = new WeakMap<Element, number>();

export function showElement(key: string, root: ParentNode = document): void {
  let tried = 0;
  const attempt = () => {
    tried += 1;
    // Compared as data, not put into a selector, so that no key can change what is looked for.
    const found = [...root.querySelectorAll<HTMLElement>('[data-show]')].find((e) => e.dataset.show === key);
    if (!found) {
      if (tried < attempts) window.setTimeout(attempt, interval);
      return;
    }
    found.scrollIntoView({ behavior: 'smooth', block: 'center' });
    // The highlight restarts when the same element is shown again before its end.
    found.classList.remove('show-me');
    void found.offsetWidth;
    found.classList.add('show-me');
    window.clearTimeout(clearing.get(found));
    clearing.set(
      found,
      window.setTimeout(() => found.classList.remove('show-me'), highlight),
    );
    const field = found.matches(fields) ? found : found.querySelector<HTMLElement>(fields);
    field?.focus({ preventScroll: true });
  };
  attempt();
}
