// Which rows of a long list are mounted. A history of tens of thousands of
// messages cannot keep a row of markup for each: only the rows within about
// a screen of the viewport are mounted, and spacers stand for the others at
// the height each had when it was last seen (or an estimate, for rows not
// seen yet). Whatever changes above the viewport — older pages arriving,
// rows mounting with another height than estimated, pictures loading — the
// row at the top of the viewport stays where it was: its offset is measured
// before and after, and the scroller moves by the difference. The browser's
// own scroll anchoring is off in these scrollers, so this is the only
// correction there is.

/** Rows mounted beyond each edge of the viewport, in pixels (at least). */
const overscanPx = 600;
/** However small the rows, at most this many are mounted around the viewport. */
export const maxMounted = 160;
/** A window may hold this many rows beyond what the viewport needs before it is cut back. */
const slackRows = 40;
/** The height assumed for a row never mounted, until some rows are measured. */
const defaultHeight = 60;

export type Segment = { gap: number; key: string } | { index: number; key: string };

export interface WindowOptions {
  /** Whether the scroller follows its bottom: the newest rows are mounted and nothing is anchored. */
  follows: () => boolean;
  /** The window moved the scroller itself; the pane must not take that for the user scrolling. */
  moved: (element: HTMLElement) => void;
  /**
   * Whether older rows may still arrive above the first one. The top of the
   * list then stays mounted while the viewport is within `topReach` rows of
   * it (see update).
   */
  olderToCome?: () => boolean;
}

/**
 * Within this many rows of the top, with older rows to come, the top of the
 * list stays mounted beside the rows around the viewport: more than the
 * largest page of older rows, so that it still holds once a page has
 * arrived above the viewport and the viewport is kept where it was, below
 * that page.
 */
export const topReach = 120;

export class RowWindow {
  /**
   * The first and last mounted keys around the viewport (`to` null mounts
   * through the end), and how many rows from the top of the list are
   * mounted as well (see update). The top rows are counted, not named: a
   * page that arrives above them makes its own rows the top ones, and the
   * rows that were there stay mounted only if they are around the viewport.
   */
  #range = $state.raw<{ from: string; to: string | null; top: number }>({
    from: '',
    to: null,
    top: 0,
  });
  /** Raised whenever a measured height changes the spacers. */
  #revision = $state(0);
  /** The row that holds the focus stays mounted wherever the viewport goes. */
  focused = $state<string | null>(null);
  /**
   * So do the rows where the reader's text selection starts and ends, so
   * that it can still be copied (the rows between are written from their
   * messages when not mounted).
   */
  selected = $state<string | null>(null);
  selectedEnd = $state<string | null>(null);
  /** A row asked for (the "New" divider, a message being opened) stays mounted too. */
  wanted = $state<string | null>(null);
  scroller: HTMLElement | null = null;
  list: HTMLElement | null = null;

  #options: WindowOptions;
  #keys: readonly string[] = [];
  #index = new Map<string, number>();
  #heights = new Map<string, number>();
  #measuredTotal = 0;
  #prefix: Float64Array | null = null;
  #elements = new Map<string, HTMLElement>();
  #anchor: { key: string; top: number } | null = null;
  // Some engines keep whole-pixel scroll positions: the position the window
  // aimed at, and what the scroller took of it, so that rounding does not
  // add up over the corrections one change may need.
  #aimed = 0;
  #took = -1;
  #observer: ResizeObserver | null = null;

  constructor(options: WindowOptions) {
    this.#options = options;
    if (typeof ResizeObserver !== 'undefined')
      this.#observer = new ResizeObserver((entries) => this.#resized(entries));
  }

  /** The estimated height of a row not measured yet: the mean of those measured. */
  get #estimate(): number {
    return this.#heights.size > 0 ? this.#measuredTotal / this.#heights.size : defaultHeight;
  }

  /**
   * The list's plan for these keys: runs of mounted rows (by index) and gaps
   * (by height) for the rows between them. Reads the window's state, so a
   * derived value of it follows scrolling and measurement.
   */
  plan(keys: readonly string[]): Segment[] {
    const { from, to, top } = this.#range;
    void this.#revision;
    const held = [this.focused, this.selected, this.selectedEnd, this.wanted];
    this.#setKeys(keys);
    const n = keys.length;
    if (n === 0) return [];
    const follows = this.#options.follows();
    let last = to === null || follows ? n - 1 : (this.#index.get(to) ?? n - 1);
    let first = this.#index.get(from) ?? Math.max(0, last - maxMounted + 1);
    if (first > last) first = last;
    // A guard for what the next update corrects: following mounts from the bottom.
    if (last - first + 1 > maxMounted) {
      if (follows || to === null) first = last - maxMounted + 1;
      else last = first + maxMounted - 1;
    }
    const extra = held
      .map((key) => (key === null ? undefined : this.#index.get(key)))
      .filter((index): index is number => index !== undefined && (index < first || index > last));
    const indices: number[] = [...new Set(extra)].sort((a, b) => a - b);
    const mounted: [number, number][] = [];
    // The top rows, within what may be mounted at once beside the band.
    const topLast = Math.min(top, maxMounted - (last - first + 1), first) - 1;
    if (topLast >= 0 && topLast + 1 >= first) first = 0;
    else if (topLast >= 0) mounted.push([0, topLast]);
    for (const index of indices.filter((i) => i < first && i > topLast))
      mounted.push([index, index]);
    mounted.push([first, last]);
    for (const index of indices.filter((i) => i > last)) mounted.push([index, index]);
    const prefix = this.#offsets();
    const segments: Segment[] = [];
    let at = 0;
    for (const [start, end] of mounted) {
      if (start > at) segments.push({ gap: prefix[start] - prefix[at], key: `gap-${keys[at]}` });
      for (let i = start; i <= end; i++) segments.push({ index: i, key: keys[i] });
      at = end + 1;
    }
    if (at < n) segments.push({ gap: prefix[n] - prefix[at], key: `gap-${keys[at]}` });
    return segments;
  }

  /** The offset of a row from the top of the list, measured when mounted, else from the heights known. */
  offsetOf(key: string): number | null {
    const element = this.#elements.get(key);
    if (element && this.list)
      return element.getBoundingClientRect().top - this.list.getBoundingClientRect().top;
    const index = this.#index.get(key);
    return index === undefined ? null : this.#offsets()[index];
  }

  /** The mounted element of a row. */
  element(key: string): HTMLElement | undefined {
    return this.#elements.get(key);
  }

  /** A Svelte action for each mounted row: measures it and finds it for the anchor. */
  row = (element: HTMLElement, key: string) => {
    let current = key;
    this.#elements.set(current, element);
    this.#observer?.observe(element);
    return {
      update: (next: string) => {
        if (this.#elements.get(current) === element) this.#elements.delete(current);
        current = next;
        this.#elements.set(current, element);
      },
      destroy: () => {
        this.#observer?.unobserve(element);
        if (this.#elements.get(current) === element) this.#elements.delete(current);
      },
    };
  };

  /** Remembers the row at the top of the viewport and where its message ends. */
  capture(): void {
    const element = this.scroller;
    if (!element || this.#options.follows()) {
      this.#anchor = null;
      return;
    }
    if (element.scrollTop !== this.#took) this.#aimed = this.#took = element.scrollTop;
    const view = element.getBoundingClientRect();
    let anchor: { key: string; top: number } | null = null;
    for (const [key, row] of this.#elements) {
      const rect = pin(row).getBoundingClientRect();
      const bottom = rect.bottom - view.top + element.scrollTop;
      if (rect.bottom > view.top && (anchor === null || bottom < anchor.top)) {
        anchor = { key, top: bottom };
        if (rect.top <= view.top) break;
      }
    }
    this.#anchor = anchor;
  }

  /**
   * After the rows changed: moves the scroller by as far as the remembered
   * row moved, so it stays where the reader saw it; then mounts what the new
   * position needs.
   */
  settle(): void {
    const element = this.scroller;
    const anchor = this.#anchor;
    if (element && anchor && !this.#options.follows()) {
      const row = this.#elements.get(anchor.key);
      if (row) {
        const top =
          pin(row).getBoundingClientRect().bottom -
          element.getBoundingClientRect().top +
          element.scrollTop;
        const delta = top - anchor.top;
        if (Math.abs(delta) >= 0.01) {
          const from = element.scrollTop === this.#took ? this.#aimed : element.scrollTop;
          this.#aimed = from + delta;
          element.scrollTop = this.#aimed;
          this.#took = element.scrollTop;
          this.#options.moved(element);
        }
      }
    }
    this.update();
    this.capture();
  }

  /**
   * The list's rows changed. A row the reader looks at is put back at once,
   * before the frame shows. Following the bottom, nothing is anchored: the
   * size observers of the rows and of the scroller settle the window once
   * the layout is done, so the update that adds a row at the bottom does not
   * force a layout of its own in the middle of it.
   */
  changed(): void {
    if (this.#options.follows() && this.#observer) {
      this.#anchor = null;
      return;
    }
    this.settle();
  }

  /** The scroller moved (the user, or the pane): mounts the rows around the new position. */
  scrolled(): void {
    this.update();
    this.capture();
  }

  /** Chooses the rows to mount for the scroller's position. */
  update(): void {
    const element = this.scroller;
    const list = this.list;
    const n = this.#keys.length;
    if (!element || !list || n === 0) return;
    const prefix = this.#offsets();
    const total = prefix[n];
    const over = Math.max(overscanPx, element.clientHeight);
    const listTop =
      list.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop;
    const follows = this.#options.follows();
    let top = element.scrollTop - listTop;
    if (follows) top = Math.max(total - element.clientHeight, top);
    const low = top - over;
    const high = top + element.clientHeight + over;
    let first = Math.max(0, upperBound(prefix, low, n) - 1);
    let last = Math.min(n - 1, Math.max(first, lowerBound(prefix, high, n) - 1));
    if (last - first + 1 > maxMounted) {
      // Tiny rows: keep the viewport's own rows and trim the overscan evenly.
      const middle = Math.max(first, upperBound(prefix, top + element.clientHeight / 2, n) - 1);
      first = Math.max(0, middle - (maxMounted >> 1));
      last = Math.min(n - 1, first + maxMounted - 1);
      first = Math.max(0, last - maxMounted + 1);
    }
    // Near the top, with older rows to come, the top screen of the list
    // stays mounted too. The reader heading there (scrolling, or straight
    // to it with Home or the scroll bar) finds rows drawn instead of a
    // spacer, and the page asked for on the way arrives above a row that
    // is mounted where the reader sees it, so that row is the one kept in
    // place. Without it a page larger than the band would leave the top a
    // spacer: the row window would keep a row below the viewport in place,
    // and mount the top rows by estimates only once the reader got there.
    const range = this.#range;
    let topRows = 0;
    if (!follows && first > 0 && first <= topReach && this.#options.olderToCome?.()) {
      topRows = Math.min(first, lowerBound(prefix, element.clientHeight, n));
      // As heights are measured the count moves by a row or so: a top run
      // that still covers the top screen stays as it is.
      if (range.top >= topRows && range.top <= topRows + slackRows) topRows = range.top;
    }
    // Rows mounting with their real heights move the band a little: a
    // window that still covers it stays, so that the two never chase each
    // other. It is cut back once it holds far more than the band.
    const from = this.#index.get(range.from);
    const to = range.to === null ? n - 1 : this.#index.get(range.to);
    const covers =
      from !== undefined &&
      to !== undefined &&
      from <= first &&
      to >= last &&
      to - from - (last - first) <= slackRows;
    const stays = covers && (!follows || range.to === null);
    if (stays && topRows === range.top) return;
    // A band that moved a little past the window widens it rather than
    // moving it. Mounting the row at one edge and letting go of the one at
    // the other changes the layout above the viewport by how far each
    // row's real height is from its estimate, which moves the band back:
    // a window that followed the band exactly would swap the two rows for
    // ever. Widening settles at once and is cut back by the next move that
    // leaves it far from the band.
    if (stays && from !== undefined && to !== undefined) {
      // Only the top rows change.
      first = from;
      last = to;
    } else if (from !== undefined && to !== undefined && from <= last && to >= first) {
      const wideFirst = Math.min(from, first);
      const wideLast = Math.max(to, last);
      if (wideLast - wideFirst - (last - first) <= slackRows && wideLast - wideFirst < maxMounted) {
        first = wideFirst;
        last = wideLast;
      }
    }
    const next = {
      from: this.#keys[first],
      to: follows && last === n - 1 ? null : this.#keys[last],
      top: topRows,
    };
    if (range.from !== next.from || range.to !== next.to || range.top !== next.top)
      this.#range = next;
  }

  /** Mounts the rows around a row, to show it (with `wanted`). */
  around(key: string): void {
    const index = this.#index.get(key);
    if (index === undefined) return;
    const first = Math.max(0, index - 20);
    const last = Math.min(this.#keys.length - 1, index + 20);
    this.#range = { from: this.#keys[first], to: this.#keys[last], top: 0 };
  }

  destroy(): void {
    this.#observer?.disconnect();
    this.#elements.clear();
  }

  #setKeys(keys: readonly string[]): void {
    if (keys === this.#keys) return;
    this.#keys = keys;
    this.#index = new Map(keys.map((key, i) => [key, i]));
    this.#prefix = null;
    // Heights of rows no longer listed are of no use.
    if (this.#heights.size > keys.length * 2 + 64) {
      for (const key of this.#heights.keys()) {
        if (!this.#index.has(key)) this.#forget(key);
      }
    }
  }

  #forget(key: string): void {
    this.#measuredTotal -= this.#heights.get(key) ?? 0;
    this.#heights.delete(key);
  }

  /** Offsets of every row from the top of the list; the last entry is the list's height. */
  #offsets(): Float64Array {
    if (this.#prefix && this.#prefix.length === this.#keys.length + 1) return this.#prefix;
    const keys = this.#keys;
    const estimate = this.#estimate;
    const prefix = new Float64Array(keys.length + 1);
    for (let i = 0; i < keys.length; i++)
      prefix[i + 1] = prefix[i] + (this.#heights.get(keys[i]) ?? estimate);
    this.#prefix = prefix;
    return prefix;
  }

  #resized(entries: ResizeObserverEntry[]): void {
    let changed = false;
    for (const entry of entries) {
      const element = entry.target as HTMLElement;
      const key = element.dataset.rowKey;
      if (!key || this.#elements.get(key) !== element) continue;
      const height = entry.borderBoxSize?.[0]?.blockSize ?? element.getBoundingClientRect().height;
      const before = this.#heights.get(key);
      if (before !== undefined && Math.abs(before - height) < 0.5) continue;
      this.#forget(key);
      this.#heights.set(key, height);
      this.#measuredTotal += height;
      changed = true;
    }
    if (!changed) return;
    this.#prefix = null;
    this.#revision++;
    // Layout is done and the frame not painted yet: correct before it shows.
    this.settle();
  }
}

/**
 * What of a mounted row is held in place: the bottom of the message itself,
 * where its text ends. Not the day separator or "New" divider above it, nor
 * its own header: those come and go as older rows arrive (the first loaded
 * message always starts a day, and loses its name line when the older
 * message before it turns out to be from the same sender).
 */
function pin(row: HTMLElement): Element {
  return row.querySelector('[data-message-id]') ?? row;
}

/** The first index i in 0..n with prefix[i] > value (n + 1 when none). */
function upperBound(prefix: Float64Array, value: number, n: number): number {
  let low = 0;
  let high = n + 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (prefix[mid] > value) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** The first index i in 0..n with prefix[i] >= value (n + 1 when none). */
function lowerBound(prefix: Float64Array, value: number, n: number): number {
  let low = 0;
  let high = n + 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (prefix[mid] >= value) high = mid;
    else low = mid + 1;
  }
  return low;
}
