// The page's one tooltip: which element's `data-tip` shows, when, and where.

export const hoverDelayMs = 450;
export const focusDelayMs = 250;
const edgeMargin = 80;
const topRoom = 44;
const gap = 6;

export interface TipPlacement {
  x: number;
  y: number;
  below: boolean;
}

/** Where a tooltip goes for an element's box: above it, or below when it is near the top. */
export function placeTip(
  box: Pick<DOMRect, 'top' | 'bottom' | 'left' | 'width'>,
  windowWidth: number,
): TipPlacement {
  const below = box.top < topRoom;
  const centre = box.left + box.width / 2;
  const x = Math.max(edgeMargin, Math.min(windowWidth - edgeMargin, centre));
  return { x, y: below ? box.bottom + gap : box.top - gap, below };
}

function tipOwner(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>('[data-tip]') : null;
}

function focusVisible(element: Element): boolean {
  try {
    return element.matches(':focus-visible');
  } catch {
    return false;
  }
}

export class TooltipController {
  text = $state('');
  placement = $state.raw<TipPlacement | null>(null);

  #current: HTMLElement | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #version = 0;
  #onShown: () => void;

  constructor(onShown: () => void = () => {}) {
    this.#onShown = onShown;
  }

  get visible(): boolean {
    return this.placement !== null;
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  hide = (): void => {
    this.#cancel();
    this.#current = null;
    if (this.placement !== null) this.placement = null;
  };

  // Focus also leaves an element that the page is removing, in the middle of
  // an update: hide once that update is over.
  #focusOut = (): void => {
    this.#cancel();
    this.#current = null;
    const version = ++this.#version;
    queueMicrotask(() => {
      if (version === this.#version && this.placement !== null) this.placement = null;
    });
  };

  #schedule(element: HTMLElement, delay: number): void {
    this.#cancel();
    this.#current = element;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#show(element);
    }, delay);
  }

  #show(element: HTMLElement): void {
    const tip = element.getAttribute('data-tip');
    if (this.#current !== element || !element.isConnected || !tip) return;
    this.#version++;
    this.text = tip;
    this.placement = placeTip(element.getBoundingClientRect(), window.innerWidth);
    this.#onShown();
  }

  pointerOver = (event: Event): void => {
    const owner = tipOwner(event.target);
    if (owner === this.#current) return;
    if (!owner) {
      if (this.#current) this.hide();
      return;
    }
    this.#schedule(owner, this.visible ? 0 : hoverDelayMs);
  };

  focusIn = (event: Event): void => {
    const owner = tipOwner(event.target);
    if (owner && owner === event.target && focusVisible(owner)) this.#schedule(owner, focusDelayMs);
  };

  /** Listens on the document and window; returns the function that stops it. */
  attach(doc: Document = document, win: Window = window): () => void {
    const hide = this.hide;
    doc.addEventListener('pointerover', this.pointerOver);
    doc.addEventListener('focusin', this.focusIn);
    doc.addEventListener('focusout', this.#focusOut);
    doc.addEventListener('pointerdown', hide, true);
    doc.addEventListener('keydown', hide, true);
    doc.addEventListener('scroll', hide, true);
    win.addEventListener('blur', hide);
    return () => {
      this.hide();
      doc.removeEventListener('pointerover', this.pointerOver);
      doc.removeEventListener('focusin', this.focusIn);
      doc.removeEventListener('focusout', this.#focusOut);
      doc.removeEventListener('pointerdown', hide, true);
      doc.removeEventListener('keydown', hide, true);
      doc.removeEventListener('scroll', hide, true);
      win.removeEventListener('blur', hide);
    };
  }
}
