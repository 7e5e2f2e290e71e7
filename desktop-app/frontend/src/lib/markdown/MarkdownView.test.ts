import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../bridge/fake';
import { InProcessWorker } from './inProcess';
import MarkdownView from './MarkdownView.svelte';
import { MarkdownQueue, debounceMs, useMarkdownQueue } from './queue';

let spawned = 0;
beforeEach(() => {
  vi.useFakeTimers();
  spawned = 0;
  useMarkdownQueue(
    new MarkdownQueue(() => {
      spawned++;
      return new InProcessWorker();
    }),
  );
});
afterEach(() => {
  cleanup();
  useMarkdownQueue(null);
  vi.useRealTimers();
});

async function shown(source: string, onopen = vi.fn()) {
  const view = render(MarkdownView, { source, onopen });
  await vi.advanceTimersByTimeAsync(debounceMs);
  await settle();
  return view;
}

describe('MarkdownView', () => {
  it('shows the plain source until the tree arrives, then the formatting', async () => {
    const view = render(MarkdownView, { source: '**bold**' });
    expect(view.container.textContent).toContain('**bold**');
    await vi.advanceTimersByTimeAsync(debounceMs);
    await settle();
    expect(view.container.querySelector('strong')?.textContent).toBe('bold');
  });

  it.each([
    ['<script>alert(1)</script><img src=x onerror=alert(1)>'],
    ['<iframe src="https://example.com"></iframe>'],
    ['![cat](https://example.com/cat.png)'],
    ['[x](javascript:alert(1)) [y](data:text/html,hi)'],
    ['<a href="https://example.com" onclick="alert(1)">a</a>'],
  ])('draws no element from message markup: %s', async (source) => {
    const { container } = await shown(source);
    expect(
      container.querySelector('script, img, iframe, svg, [onclick], [onerror], [style]'),
    ).toBeNull();
    for (const anchor of container.querySelectorAll('a'))
      expect(anchor.getAttribute('href')).toMatch(/^https:/);
  });

  it('draws an image as its alternative text with an Open image link that goes through onopen', async () => {
    const onopen = vi.fn();
    const { container } = await shown('![a cat](https://example.com/cat.png)', onopen);
    expect(container.textContent).toContain('a cat');
    screen.getByText('Open image').click();
    expect(onopen).toHaveBeenCalledWith(expect.anything(), 'https://example.com/cat.png');
  });

  it('falls back to plain text with the note over the nesting budget', async () => {
    const source = '>'.repeat(40) + ' deep';
    const { container } = await shown(source);
    expect(container.querySelector('blockquote')).toBeNull();
    expect(container.textContent).toContain(source);
    screen.getByText('Showing plain text because formatting is unavailable.');
  });

  it('draws task boxes and links without a safe target as text', async () => {
    const { container } = await shown(
      '- [x] done\n- [ ] open\n\n[site](ftp://example.com) [web](http://example.com)',
    );
    expect(screen.getByLabelText('Checked').textContent).toBe('☑');
    expect(screen.getByLabelText('Unchecked').textContent).toBe('☐');
    expect([...container.querySelectorAll('a')].map((a) => a.textContent)).toEqual(['web']);
  });

  it('starts one worker for a source changed within the debounce', async () => {
    const view = render(MarkdownView, { source: 'one' });
    await vi.advanceTimersByTimeAsync(debounceMs / 2);
    await view.rerender({ source: '_two_' });
    await vi.advanceTimersByTimeAsync(debounceMs);
    await settle();
    expect(spawned).toBe(1);
    expect(view.container.querySelector('em')?.textContent).toBe('two');
  });
});
