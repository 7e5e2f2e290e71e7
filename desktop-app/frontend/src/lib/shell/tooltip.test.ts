import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TooltipController, focusDelayMs, hoverDelayMs, placeTip } from './tooltip.svelte';

describe('placeTip', () => {
  it.each([
    [
      '30 px from the top shows below',
      { top: 30, bottom: 50, left: 500, width: 40 },
      { x: 520, y: 56, below: true },
    ],
    [
      '44 px from the top shows above',
      { top: 44, bottom: 64, left: 500, width: 40 },
      { x: 520, y: 38, below: false },
    ],
    [
      'near the left edge is held 80 px in',
      { top: 300, bottom: 320, left: 0, width: 20 },
      { x: 80, y: 294, below: false },
    ],
    [
      'near the right edge is held 80 px in',
      { top: 300, bottom: 320, left: 990, width: 30 },
      { x: 944, y: 294, below: false },
    ],
  ])('%s', (_, box, placement) => {
    expect(placeTip(box, 1024)).toEqual(placement);
  });
});

describe('TooltipController', () => {
  let stop: () => void;
  let tip: TooltipController;

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML =
      '<button id="a" data-tip="First"><span id="inner">A</span></button><button id="b" data-tip="Second">B</button><p id="plain">x</p>';
    tip = new TooltipController();
    stop = tip.attach();
  });

  afterEach(() => {
    stop();
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  const over = (id: string) =>
    document.getElementById(id)?.dispatchEvent(new Event('pointerover', { bubbles: true }));

  it('shows after the hover delay, moves at once to the next tip, and hides off any tip', () => {
    over('inner');
    vi.advanceTimersByTime(hoverDelayMs - 1);
    expect(tip.visible).toBe(false);
    vi.advanceTimersByTime(1);
    expect(tip.text).toBe('First');
    over('b');
    vi.advanceTimersByTime(0);
    expect(tip.text).toBe('Second');
    over('plain');
    expect(tip.visible).toBe(false);
  });

  it('a press or a key cancels a pending tip', () => {
    over('a');
    document.dispatchEvent(new Event('pointerdown'));
    vi.advanceTimersByTime(hoverDelayMs);
    expect(tip.visible).toBe(false);
    over('b');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab' }));
    vi.advanceTimersByTime(hoverDelayMs);
    expect(tip.visible).toBe(false);
  });

  it('does not show for an element that lost its tip or left the page', () => {
    over('a');
    document.getElementById('a')?.removeAttribute('data-tip');
    vi.advanceTimersByTime(hoverDelayMs);
    expect(tip.visible).toBe(false);
    over('b');
    document.getElementById('b')?.remove();
    vi.advanceTimersByTime(focusDelayMs + hoverDelayMs);
    expect(tip.visible).toBe(false);
  });
});
