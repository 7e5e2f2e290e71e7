/** Whether a scrolled element is within 60 px of its end. */
export function nearBottom(element: Element): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight < 60;
}

// One observer serves every caller: a long history has a text box to watch
// in each of its rows, and an observer apiece costs each row memory.
let shared: ResizeObserver | null = null;
const watchers = new Map<Element, Set<() => void>>();

function sharedObserver(): ResizeObserver {
  shared ??= new ResizeObserver((entries) => {
    const due = new Set<() => void>();
    for (const entry of entries)
      for (const callback of watchers.get(entry.target) ?? []) due.add(callback);
    for (const callback of due) callback();
  });
  return shared;
}

function watch(element: Element, callback: () => void): () => void {
  let set = watchers.get(element);
  if (!set) {
    watchers.set(element, (set = new Set()));
    sharedObserver().observe(element);
  }
  set.add(callback);
  return () => {
    set.delete(callback);
    if (set.size > 0) return;
    watchers.delete(element);
    shared?.unobserve(element);
  };
}

/**
 * Calls back whenever the element or its first child changes size; returns
 * the function that stops observing.
 */
export function observeSize(element: Element, callback: () => void): () => void {
  const child = element.firstElementChild;
  if (!child || typeof ResizeObserver === 'undefined') return () => {};
  // Each call has a callback of its own, so that one element watched by two
  // callers calls both.
  const own = () => callback();
  const stops = [watch(element, own), watch(child, own)];
  return () => stops.forEach((stop) => stop());
}
