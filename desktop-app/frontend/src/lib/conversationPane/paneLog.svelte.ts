// What a pane keeps of its scrolling log of message rows: where it is
// scrolled and the window of rows it mounts, both begun afresh for each
// conversation or thread the pane shows.
import { RowWindow } from '../messages';
import { StickyScroll } from './stickyScroll.svelte';

export class PaneLog {
  readonly scroll = new StickyScroll();
  rows = $state.raw(this.#newWindow());
  readonly #olderToCome: () => boolean;

  /** `olderToCome`: whether older rows may still arrive above the log's first one. */
  constructor(olderToCome: () => boolean = () => false) {
    this.#olderToCome = olderToCome;
  }

  /** Starts over at the bottom with a new row window, as for a log just opened. */
  reset(): void {
    this.scroll.reset();
    this.rows.destroy();
    this.rows = this.#newWindow();
  }

  #newWindow(): RowWindow {
    const scroll = this.scroll;
    return new RowWindow({
      follows: () => scroll.stuck,
      moved: (element) => scroll.own(element),
      olderToCome: () => this.#olderToCome(),
    });
  }
}
