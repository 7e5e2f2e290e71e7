export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

/**
 * The top-left corner of a floating box of the given size: under an element
 * anchor (above it when there is no room below), or at a point (above it when
 * there is no room below), kept `margin` px inside the window.
 */
export function placePopover(
  anchor: Element | Point,
  size: Size,
  align: 'start' | 'end' = 'start',
  margin = 8,
): { left: number; top: number } {
  const width = window.innerWidth;
  const height = window.innerHeight;
  let x: number;
  let y: number;
  if (anchor instanceof Element) {
    const box = anchor.getBoundingClientRect();
    x = align === 'end' ? box.right - size.width : box.left;
    y = box.bottom + 4;
    if (y + size.height > height - margin) y = box.top - size.height - 4;
  } else {
    x = anchor.x;
    y = anchor.y;
    if (y + size.height > height - margin) y = anchor.y - size.height;
  }
  return {
    left: Math.max(margin, Math.min(x, width - size.width - margin)),
    top: Math.max(margin, Math.min(y, height - size.height - margin)),
  };
}

/** Brings a popover to the top of the top layer (above open dialogs). */
export function raisePopover(element: HTMLElement | null | undefined): void {
  if (!element || typeof element.showPopover !== 'function') return;
  try {
    if (element.matches(':popover-open')) element.hidePopover();
    element.showPopover();
  } catch {
    // Not a popover, or not connected: nothing to raise.
  }
}
