import { beforeEach, describe, expect, it } from 'vitest';
import { placePopover } from './popover';

function anchorAt(left: number, top: number, width = 40, height = 20): Element {
  const element = document.createElement('button');
  element.getBoundingClientRect = () => new DOMRect(left, top, width, height);
  return element;
}

beforeEach(() => {
  Object.defineProperty(window, 'innerWidth', { value: 1000, configurable: true });
  Object.defineProperty(window, 'innerHeight', { value: 700, configurable: true });
});

describe('placePopover', () => {
  const size = { width: 200, height: 150 };
  it.each([
    ['under an element', anchorAt(100, 100), 'start', { left: 100, top: 124 }],
    ['right-aligned under an element', anchorAt(300, 100), 'end', { left: 140, top: 124 }],
    ['above an element near the bottom', anchorAt(100, 600), 'start', { left: 100, top: 446 }],
    ['at a point', { x: 50, y: 60 }, 'start', { left: 50, top: 60 }],
    [
      'at a point near the right edge, pushed left',
      { x: 950, y: 60 },
      'start',
      { left: 792, top: 60 },
    ],
    ['at a point near the bottom, above it', { x: 50, y: 650 }, 'start', { left: 50, top: 500 }],
    ['at a point near the top-left corner', { x: 0, y: 0 }, 'start', { left: 8, top: 8 }],
  ] as const)('%s', (_, anchor, align, place) => {
    expect(placePopover(anchor, size, align)).toEqual(place);
  });
});
