import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { settle } from '../bridge/fake';
import Lazy from './Lazy.svelte';
import { LazyPart, partFailedText, preloadParts } from './lazy.svelte';

afterEach(() => cleanup());

/** A load that the case settles by hand. */
function controlled() {
  let resolve!: (value: string) => void;
  let reject!: (err: Error) => void;
  const load = vi.fn(
    () =>
      new Promise<string>((yes, no) => {
        resolve = yes;
        reject = no;
      }),
  );
  return { load, resolve: (v: string) => resolve(v), reject: (e: Error) => reject(e) };
}

const chunkError = () => new Error('Importing a module script failed.');

/** The part's "component" is a text here; the view draws it. */
const view = createRawSnippet((text: () => unknown) => ({
  render: () => `<p data-testid="view">${String(text())}</p>`,
}));

describe('LazyPart', () => {
  it('loads once for every caller, and again after a failure', async () => {
    const chunk = controlled();
    const part = new LazyPart(chunk.load);
    const first = part.load();
    const second = part.load();
    expect(chunk.load).toHaveBeenCalledTimes(1);
    chunk.reject(chunkError());
    await expect(first).rejects.toThrow();
    await expect(second).rejects.toThrow();
    expect(part.failed).toBe(true);
    expect(part.loaded).toBeNull();

    const again = part.load();
    expect(chunk.load).toHaveBeenCalledTimes(2);
    chunk.resolve('settings');
    await expect(again).resolves.toBe('settings');
    expect(part.loaded).toBe('settings');
    expect(part.failed).toBe(false);
    await part.load();
    expect(chunk.load).toHaveBeenCalledTimes(2);
  });

  it('preloads one part per idle moment, in order, past a part that fails', async () => {
    const order: string[] = [];
    const idle: (() => void)[] = [];
    const part = (name: string, fails = false) =>
      new LazyPart(async () => {
        order.push(name);
        if (fails) throw chunkError();
        return name;
      });
    const parts = [part('pane'), part('dialog', true), part('settings')];
    const done = preloadParts(parts, (run) => idle.push(run));
    for (let step = 0; step < 3; step++) {
      expect(order).toHaveLength(step);
      idle.shift()?.();
      await settle();
    }
    expect(order).toEqual(['pane', 'dialog', 'settings']);
    idle.shift()?.();
    await done;
    expect(parts.map((p) => p.loaded)).toEqual(['pane', null, 'settings']);
    expect(parts[1].failed).toBe(true);
  });
});

describe('Lazy', () => {
  it('shows the loading state, then the part', async () => {
    const chunk = controlled();
    render(Lazy, { part: new LazyPart(chunk.load), children: view });
    expect(screen.getByRole('status').textContent).toContain('Loading…');
    expect(screen.queryByTestId('view')).toBeNull();
    chunk.resolve('Settings page');
    await settle();
    expect(screen.getByTestId('view').textContent).toBe('Settings page');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('draws a part already loaded at once', async () => {
    const part = new LazyPart(async () => 'Saved page');
    await part.load();
    render(Lazy, { part, children: view });
    expect(screen.getByTestId('view').textContent).toBe('Saved page');
  });

  it('tells a failed load in the part’s place, and tries again on request', async () => {
    const chunk = controlled();
    render(Lazy, { part: new LazyPart(chunk.load), children: view });
    chunk.reject(chunkError());
    await settle();
    expect(screen.getByRole('alert').textContent).toContain(partFailedText);
    await fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(chunk.load).toHaveBeenCalledTimes(2);
    chunk.resolve('Discover page');
    await settle();
    expect(screen.getByTestId('view').textContent).toBe('Discover page');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('draws nothing for a dialog while it loads; a failure can be closed', async () => {
    const chunk = controlled();
    const onclose = vi.fn();
    const { container } = render(Lazy, {
      part: new LazyPart(chunk.load),
      children: view,
      quiet: true,
      onclose,
    });
    expect(container.textContent?.trim()).toBe('');
    chunk.reject(chunkError());
    await settle();
    expect(screen.getByRole('alert').textContent).toContain(partFailedText);
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  it('tries a part that failed before again when it is shown again', async () => {
    const chunk = controlled();
    const part = new LazyPart(chunk.load);
    void part.load().catch(() => {});
    chunk.reject(chunkError());
    await settle();
    render(Lazy, { part, children: view });
    expect(chunk.load).toHaveBeenCalledTimes(2);
    chunk.resolve('Thread');
    await settle();
    expect(screen.getByTestId('view').textContent).toBe('Thread');
  });
});
