/** Whether a scrolled element is within 60 px of its end. */
export function nearBottom(element: Element): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight < 60;
}

/**
 * Calls back whenever the element or its first child changes size; returns
 * the function that stops observing.
 */
export function observeSize(element: Element, callback: () => void): () => void {
  const child = element.firstElementChild;
  if (!child || typeof ResizeObserver === 'undefined') return () => {};
  const observer = new ResizeObserver(() => callback());
  observer.observe(element);
  observer.observe(child);
  return () => observer.disconnect();
}
