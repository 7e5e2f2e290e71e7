import { describe, expect, it } from 'vitest';
import { StickyScroll } from './stickyScroll.svelte';

/** A scroller whose content height the test changes, as late fonts and pictures do. */
function scroller(content: number, view = 400) {
  let top = 0;
  const element = {
    get scrollHeight() {
      return content;
    },
    clientHeight: view,
    get scrollTop() {
      return top;
    },
    set scrollTop(value: number) {
      top = Math.max(0, Math.min(value, content - view));
    },
    scrollTo() {},
  } as unknown as HTMLElement;
  return { element, grow: (to: number) => (content = to) };
}

describe('a held placement', () => {
  it('is placed again while the layout settles, and sticks once its target lies within the last screen', () => {
    const { element, grow } = scroller(2000);
    const scroll = new StickyScroll();
    let divider = 900;
    scroll.hold(element, () =>
      divider - 72 < element.scrollHeight - element.clientHeight ? divider - 72 : 'bottom',
    );
    expect([scroll.stuck, element.scrollTop]).toEqual([false, 828]);
    // Rows above the divider grew: it moved down, and the view goes with it.
    divider = 1000;
    grow(2100);
    scroll.resized(element);
    expect(element.scrollTop).toBe(928);
    // The rows below it shrank: it now lies within the last screen, so the history follows its end.
    grow(1300);
    scroll.resized(element);
    expect([scroll.stuck, element.scrollTop]).toEqual([true, 900]);
  });

  it('is let go once the user scrolls, and never placed when the answer is null', () => {
    const { element, grow } = scroller(2000);
    const scroll = new StickyScroll();
    scroll.hold(element, () => 500);
    element.scrollTop = 300;
    scroll.scrolled(element);
    grow(2500);
    scroll.resized(element);
    expect([scroll.stuck, element.scrollTop]).toEqual([false, 300]);

    const fresh = new StickyScroll();
    fresh.hold(element, () => null);
    expect([fresh.stuck, element.scrollTop]).toEqual([true, 300]);
  });
});
