// Where a history is scrolled: whether it follows new content at its bottom,
// and which scroll position the pane set itself. The browser's own scroll
// anchoring is off in these scrollers, so a position the pane set must never
// be mistaken for the user scrolling away from the bottom.
import { nearBottom } from '../controls/scroll';

/** Scrolling to within this distance of the end of the held rows loads the next page there. */
export const loadOlderWithin = 120;

/**
 * How far from the top of the held rows the previous page is asked for: a
 * screen ahead, so that it has usually arrived (above the viewport, where
 * the row window keeps the rows in view in place) before the reader gets
 * there, instead of the reader waiting at the top for every page.
 */
export function olderWithin(element: HTMLElement): number {
  return Math.max(loadOlderWithin, element.clientHeight);
}
/** The "New" divider stands this far below the top of the scroller. */
export const dividerOffset = 72;
/** A smooth jump that never reaches the bottom stops counting as one after this. */
const smoothLimitMs = 1500;

/** Where a held placement puts the scroller now (see StickyScroll.hold). */
export type Placement = () => number | 'bottom' | null;

export class StickyScroll {
  /** The history follows new content at its bottom. */
  stuck = $state(true);
  /** The scroll position that the pane itself last set (-1: none). */
  lastOwn = -1;
  #smooth: ReturnType<typeof setTimeout> | null = null;
  #hold: Placement | null = null;

  reset(): void {
    this.stuck = true;
    this.lastOwn = -1;
    this.#hold = null;
    this.#endSmooth();
  }

  /** Scrolls to the end of the content and remembers where that left the scroller. */
  toBottom(element: HTMLElement): void {
    if (this.#smooth !== null) {
      // A jump is gliding down; aim it at the new end instead of cutting it short.
      element.scrollTo({ top: element.scrollHeight, behavior: 'smooth' });
      return;
    }
    element.scrollTop = element.scrollHeight;
    this.lastOwn = element.scrollTop;
  }

  /** The pane moved the scroller itself (keeping a row in place): not the user scrolling. */
  own(element: HTMLElement): void {
    this.lastOwn = element.scrollTop;
  }

  /** Puts the scroller at a position of the pane's choosing, without following the bottom. */
  place(element: HTMLElement, top: number): void {
    this.#hold = null;
    this.#endSmooth();
    this.stuck = false;
    element.scrollTop = Math.max(0, top);
    this.lastOwn = element.scrollTop;
  }

  /**
   * Places the scroller where `placement` says, and places it again each time
   * the layout settles (fonts, pictures and Markdown arrive after the rows)
   * until the user scrolls: a decision taken on a half-laid-out history would
   * otherwise stand. The placement answers a position, "bottom" to follow the
   * end instead, or null to leave the scroller where it is from then on.
   */
  hold(element: HTMLElement, placement: Placement): void {
    const first = placement();
    if (first === null) return;
    this.#hold = placement;
    this.#apply(element, first);
  }

  /** The layout changed size: keeps following the bottom, or a held placement while the user has not scrolled. */
  resized(element: HTMLElement): void {
    if (this.stuck) {
      this.toBottom(element);
      return;
    }
    if (this.#hold === null || element.scrollTop !== this.lastOwn) return;
    const next = this.#hold();
    if (next === null) this.#hold = null;
    else this.#apply(element, next);
  }

  /**
   * Follows a scroll event: near the end sticks, a position the pane did not
   * set unsticks. A history whose newest rows are not loaded (`end` false)
   * has no end to stick to yet.
   */
  scrolled(element: HTMLElement, end = true): void {
    if (end && nearBottom(element)) {
      this.stuck = true;
      this.#hold = null;
      this.#endSmooth();
    } else if (this.#smooth === null && element.scrollTop !== this.lastOwn) {
      this.stuck = false;
      this.#hold = null;
    }
  }

  #apply(element: HTMLElement, where: number | 'bottom'): void {
    if (where === 'bottom') {
      this.#hold = null;
      this.stuck = true;
      this.toBottom(element);
      return;
    }
    this.#endSmooth();
    this.stuck = false;
    element.scrollTop = Math.max(0, where);
    this.lastOwn = element.scrollTop;
  }

  /** "Jump to latest": sticks and glides to the bottom. */
  jump(element: HTMLElement): void {
    this.#hold = null;
    this.#endSmooth();
    this.stuck = true;
    this.#smooth = setTimeout(() => (this.#smooth = null), smoothLimitMs);
    element.scrollTo({ top: element.scrollHeight, behavior: 'smooth' });
  }

  #endSmooth(): void {
    if (this.#smooth !== null) clearTimeout(this.#smooth);
    this.#smooth = null;
  }
}
