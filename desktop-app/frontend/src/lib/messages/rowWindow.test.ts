import { describe, expect, it } from 'vitest';
import { RowWindow, type Segment } from './rowWindow.svelte';

const keys = Array.from({ length: 100 }, (_, i) => `m${i}`);
const view = 300;

/** A window over a scroller of `view` pixels; rows not measured count 60 px each. */
function windowAt() {
  let top = 0;
  const scroller = document.createElement('div');
  const list = document.createElement('div');
  Object.defineProperty(scroller, 'clientHeight', { get: () => view });
  Object.defineProperty(scroller, 'scrollTop', { get: () => top, set: (v: number) => (top = v) });
  scroller.getBoundingClientRect = () => new DOMRect(0, 0, 800, view);
  list.getBoundingClientRect = () => new DOMRect(0, -top, 800, keys.length * 60);
  const rows = new RowWindow({ follows: () => false, moved: () => {} });
  rows.scroller = scroller;
  rows.list = list;
  rows.plan(keys);
  const mounted = () => {
    const indices = rows
      .plan(keys)
      .filter((s): s is Extract<Segment, { index: number }> => 'index' in s)
      .map((s) => s.index);
    return [indices[0], indices[indices.length - 1]];
  };
  const scrollTo = (next: number) => {
    top = next;
    rows.scrolled();
    return mounted();
  };
  return { scrollTo };
}

describe('RowWindow', () => {
  it('widens for a band one row past it, so the two edge rows are not swapped back and forth', () => {
    const { scrollTo } = windowAt();
    const [first, last] = scrollTo(3000);
    // One row down: the band gains a row below and gives up one above.
    expect(scrollTo(3060)).toEqual([first, last + 1]);
    // And back, as the correction of a row's real height would move it:
    // the window stays as it is instead of letting go of the row below.
    expect(scrollTo(3000)).toEqual([first, last + 1]);
    expect(scrollTo(3060)).toEqual([first, last + 1]);
  });

  it('moves with a band that leaves it far behind', () => {
    const { scrollTo } = windowAt();
    const [first, last] = scrollTo(600);
    const [farFirst, farLast] = scrollTo(4800);
    expect(farFirst).toBeGreaterThan(last);
    expect(farLast - farFirst).toBe(last - first);
  });
});
