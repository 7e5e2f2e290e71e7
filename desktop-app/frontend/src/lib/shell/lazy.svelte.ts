// Parts of the page that the first screen does not show (the other views,
// the side panes, the dialogs, the open conversation) are separate chunks:
// the application that must be fetched, compiled and run before the
// conversation list can be drawn is then only what that list needs. Each
// part is fetched the first time it is shown, or earlier, once the first
// screen is painted and the page is idle (preloadParts), so that opening it
// later does not wait.
import type { Component } from 'svelte';

/** What a part that could not be loaded shows in its place. */
export const partFailedText = 'This part of Corvamesh could not be loaded.';

export class LazyPart<T> {
  /** The part once loaded; null before, and after a failure. */
  loaded = $state.raw<T | null>(null);
  /** The last load failed; `load()` tries again. */
  failed = $state(false);

  readonly #import: () => Promise<T>;
  #pending: Promise<T> | null = null;

  constructor(load: () => Promise<T>) {
    this.#import = load;
  }

  /** Loads the part once; concurrent callers share the load, a failure may be tried again. */
  load(): Promise<T> {
    if (this.loaded !== null) return Promise.resolve(this.loaded);
    this.#pending ??= this.#import().then(
      (value) => {
        this.loaded = value;
        this.failed = false;
        return value;
      },
      (err: unknown) => {
        this.#pending = null;
        this.failed = true;
        throw err;
      },
    );
    return this.#pending;
  }
}

/** A component of a chunk of its own: `() => import('./X.svelte')`. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyComponent<P extends Record<string, any>>(
  load: () => Promise<{ default: Component<P> }>,
): LazyPart<Component<P>> {
  return new LazyPart(() => load().then((module) => module.default));
}

type Idle = (run: () => void) => void;

/** The next idle moment of the page, or the next task where the engine has no idle callbacks. */
export const whenIdle: Idle = (run) => {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => run(), { timeout: 500 });
  else setTimeout(run, 0);
};

/**
 * Loads the parts one after another, each in an idle moment of its own, so
 * that no single task compiles them all while the user starts to work.
 * A part that fails stays unloaded: it is tried again when it is shown.
 */
export function preloadParts(
  parts: readonly LazyPart<unknown>[],
  idle: Idle = whenIdle,
): Promise<void> {
  return new Promise((done) => {
    let next = 0;
    const step = () => {
      if (next >= parts.length) return done();
      const part = parts[next++];
      part.load().then(
        () => idle(step),
        () => idle(step),
      );
    };
    idle(step);
  });
}
