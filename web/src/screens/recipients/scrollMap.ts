// Where the grid's rows sit in its scroll container. Browsers cap an element's height near 33.5 million
// pixels (less in some engines), so a long list is laid out in a capped container whose scroll position
// maps proportionally onto the rows; below the cap every pixel is exact.
export const rowHeight = 24;
export const headerHeight = 26;
export const overscan = 12;
export const heightCap = 15_000_000;

export interface ScrollMap {
  // The container's height.
  height: number;
  // The position in the list, in pixels of rows, of the top of the viewport at scroll position s.
  toList: (s: number) => number;
  // The scroll position that puts list position p at the top of the viewport.
  toScroll: (p: number) => number;
}

export function scrollMap(viewLen: number, viewport: number, cap = heightCap): ScrollMap {
  const full = Math.max(0, viewLen) * rowHeight;
  if (full <= cap) return { height: full, toList: (s) => s, toScroll: (p) => p };
  // Both ranges end when the last row shows at the bottom, so the end of the list is always reachable.
  const span = Math.max(1, cap - viewport);
  const listSpan = Math.max(1, full - viewport);
  return {
    height: cap,
    toList: (s) => Math.min(listSpan, Math.max(0, s)) * (listSpan / span),
    toScroll: (p) => Math.min(span, Math.max(0, p)) * (span / listSpan),
  };
}

export interface VisibleRows {
  first: number;
  end: number;
  // Top of row `first` inside the container.
  firstTop: number;
}

// The rows to draw for scroll position s and viewport height h, with the overscan on each side.
export function visibleRows(map: ScrollMap, viewLen: number, s: number, h: number): VisibleRows {
  const p = map.toList(s);
  const first = Math.max(0, Math.floor(p / rowHeight) - overscan);
  const end = Math.min(viewLen, Math.ceil((p + h) / rowHeight) + overscan);
  // Rows keep their exact spacing around the viewport, offset so that list position p meets scroll s.
  return { first, end, firstTop: s + (first * rowHeight - p) };
}

// The scroll position that brings a row fully into view, or null when it already is.
export function scrollToShow(map: ScrollMap, index: number, s: number, h: number): number | null {
  const p = map.toList(s);
  const top = index * rowHeight;
  if (top < p) return map.toScroll(top);
  if (top + rowHeight > p + h - headerHeight) return map.toScroll(top + rowHeight - h + headerHeight);
  return null;
}
