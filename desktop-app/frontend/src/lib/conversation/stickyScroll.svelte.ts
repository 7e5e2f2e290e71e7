// Where a history is scrolled: whether it follows new content at its bottom,
// and which scroll position the pane set itself. The browser's own scroll
// anchoring is off in these scrollers, so a position the pane set must never
// be mistaken for the user scrolling away from the bottom.
import { nearBottom } from '../controls/scroll';

/** Scrolling to within this distance of the top loads the previous page. */
export const loadOlderWithin = 120;
/** The "New" divider stands this far below the top of the scroller. */
export const dividerOffset = 72;
/** A smooth jump that never reaches the bottom stops counting as one after this. */
const smoothLimitMs = 1500;

export class StickyScroll {
  /** The history follows new content at its bottom. */
  stuck = $state(true);
  /** The scroll position that the pane itself last set (-1: none). */
  lastOwn = -1;
  #smooth: ReturnType<typeof setTimeout> | null = null;

  reset(): void {
    this.stuck = true;
    this.lastOwn = -1;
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

  /** Puts the scroller at a position of the pane's choosing, without following the bottom. */
  place(element: HTMLElement, top: number): void {
    this.#endSmooth();
    this.stuck = false;
    element.scrollTop = Math.max(0, top);
    this.lastOwn = element.scrollTop;
  }

  /** Follows a scroll event: near the end sticks, a position the pane did not set unsticks. */
  scrolled(element: HTMLElement): void {
    if (nearBottom(element)) {
      this.stuck = true;
      this.#endSmooth();
    } else if (this.#smooth === null && element.scrollTop !== this.lastOwn) {
      this.stuck = false;
    }
  }

  /** "Jump to latest": sticks and glides to the bottom. */
  jump(element: HTMLElement): void {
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
