import { describe, expect, it } from 'vitest';
import { maxMounted, RowWindow, type Segment } from './rowWindow.svelte';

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

/** The indices a plan mounts. */
const mountedOf = (plan: Segment[]) =>
  plan.filter((s): s is Extract<Segment, { index: number }> => 'index' in s).map((s) => s.index);

/**
 * A window over a history whose keys change as pages arrive, in a scroller
 * of `view` pixels where each row counts 60 px (none measured).
 */
function historyAt(initial: string[], olderToCome: boolean) {
  let top = 0;
  let list = initial;
  const scroller = document.createElement('div');
  const element = document.createElement('div');
  Object.defineProperty(scroller, 'clientHeight', { get: () => view });
  Object.defineProperty(scroller, 'scrollTop', { get: () => top, set: (v: number) => (top = v) });
  scroller.getBoundingClientRect = () => new DOMRect(0, 0, 800, view);
  element.getBoundingClientRect = () => new DOMRect(0, -top, 800, list.length * 60);
  const rows = new RowWindow({
    follows: () => false,
    moved: () => {},
    olderToCome: () => olderToCome,
  });
  rows.scroller = scroller;
  rows.list = element;
  rows.plan(list);
  return {
    /** The keys mounted for the position. */
    at(next: number) {
      top = next;
      rows.scrolled();
      return mountedOf(rows.plan(list)).map((i) => list[i]);
    },
    /** The history becomes `keys`; the keys mounted before the window moves. */
    become(keys: string[]) {
      list = keys;
      return mountedOf(rows.plan(list)).map((i) => list[i]);
    },
  };
}

const ids = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => `m${from + i}`);

describe('RowWindow', () => {
  it('across a page of 100 arriving above the top row, keeps that row mounted and the new top drawn', () => {
    const history = historyAt(ids(500, 599), true);
    const before = history.at(0);
    expect(before[0]).toBe('m500');
    // A page of 100 older rows arrives: the rows mounted stay mounted, none of the new ones yet.
    expect(history.become(ids(400, 599))).toEqual(before);
    // The scroller is kept on m500 (100 rows of 60 px further down): the
    // rows around it stay, and so does the top screen of the list.
    const after = history.at(6000);
    expect(after).toContain('m500');
    expect(after.slice(0, 5)).toEqual(['m400', 'm401', 'm402', 'm403', 'm404']);
    expect(after.length).toBeLessThan(maxMounted);
    // The held history lets go of its newest 100 at the other end: nothing mounted moves.
    expect(history.become(ids(400, 499).concat(ids(500, 599)).slice(0, 150))).toEqual(
      after.filter((key) => Number(key.slice(1)) < 550),
    );
    // Straight to the top: the rows there are drawn.
    expect(history.at(0)[0]).toBe('m400');
  });

  it.each([
    ['no older rows to come', false, 6000],
    ['far below the top', true, 200 * 60],
  ])('mounts no top rows with %s', (_, olderToCome, position) => {
    const history = historyAt(ids(0, 399), olderToCome);
    const mounted = history.at(position);
    expect(mounted).not.toContain('m0');
    expect(mounted).toContain(`m${position / 60}`);
  });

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
