// Shared set-up of the pane tests: the page's test store over a fake bridge
// that answers the calls every pane makes in passing, and a stand-in layout
// for scrollers (the test document lays nothing out): each message row is
// 50 px high, a spacer for rows not mounted as high as it says, and the
// scroller shows 400 px.
import { afterEach, vi } from 'vitest';
import { testStore, useTestStore } from '../messages/testing';
import { chat } from '../store/fixtures';

export const rowHeight = 50;
export const viewHeight = 400;
/** Padding and anything else in the scroller besides the rows. */
const extra = 40;

export function paneStore() {
  const made = testStore();
  for (const op of ['SetActiveChat', 'SetThreadView', 'MarkRead', 'MarkThreadRead', 'SendTyping'])
    made.fake.respond(op, () => null);
  made.fake.respond('PinnedMessages', () => []);
  made.store.subscribeEvents();
  return made;
}

/**
 * The set-up of a pane test file: a fresh pane store before each case,
 * handed to `ready`, and after it the rendered panes, the store and any
 * spies are taken down.
 */
export function usePaneStore(ready: (made: ReturnType<typeof paneStore>) => void): void {
  // Each case draws whole panes of message rows; on a loaded machine that can
  // take longer than the default limit, which is a safety net, not a measure.
  vi.setConfig({ testTimeout: 30_000 });
  useTestStore(ready, paneStore);
  afterEach(() => vi.restoreAllMocks());
}

/** usePaneStore with the conversation "Team" (c1) in the list before each case. */
export function useTeamPane(ready: (made: ReturnType<typeof paneStore>) => void): void {
  usePaneStore((made) => {
    made.store.chatList.chats = [chat('c1', { title: 'Team' })];
    ready(made);
  });
}

export interface FakeLayout {
  readonly max: number;
  /** Scrolls as the user does: moves, then the scroll event. */
  user(top: number): void;
  /** The scroll event alone, at the current position. */
  event(): void;
  setViewHeight(height: number): void;
}

/** Gives a scroller a layout: row count × 50 px of content in a 400 px view. */
export function fakeLayout(element: HTMLElement): FakeLayout {
  let top = 0;
  let view = viewHeight;
  const height = () => rowsHeight(element, null) + extra;
  const clamp = (value: number) => Math.max(0, Math.min(value, height() - view));
  Object.defineProperty(element, 'scrollHeight', { configurable: true, get: height });
  Object.defineProperty(element, 'clientHeight', { configurable: true, get: () => view });
  Object.defineProperty(element, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (value: number) => (top = clamp(value)),
  });
  element.scrollTo = ((options: ScrollToOptions) =>
    (top = clamp(options.top ?? 0))) as typeof element.scrollTo;
  const event = () => element.dispatchEvent(new Event('scroll'));
  return {
    get max() {
      return Math.max(0, height() - view);
    },
    user(to: number) {
      top = clamp(to);
      event();
    },
    event,
    setViewHeight(next: number) {
      view = next;
    },
  };
}

/**
 * Places elements vertically inside the scroller for getBoundingClientRect:
 * an element stands below the message rows that come before it.
 */
export function fakeRects(scroller: () => HTMLElement | null): void {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
    this: HTMLElement,
  ) {
    const box = scroller();
    if (!box || this === box) return new DOMRect(0, 0, 800, viewHeight);
    return new DOMRect(0, rowsHeight(box, this) - box.scrollTop, 800, 20);
  });
}

/**
 * The height of the message rows (50 px each) and of the spacers standing
 * for rows not mounted, in the scroller, before `until` when it is given.
 */
function rowsHeight(box: HTMLElement, until: Element | null): number {
  const before = (element: Element) =>
    !until || !!(element.compareDocumentPosition(until) & Node.DOCUMENT_POSITION_FOLLOWING);
  const rows = [...box.querySelectorAll('article.row')].filter(before).length;
  const gaps = [...box.querySelectorAll<HTMLElement>('.gap')]
    .filter(before)
    .reduce((sum, gap) => sum + parseFloat(gap.style.height || '0'), 0);
  return rows * rowHeight + gaps;
}
