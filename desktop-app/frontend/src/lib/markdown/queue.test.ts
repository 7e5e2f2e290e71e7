import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InProcessWorker } from './inProcess';
import { MarkdownQueue, deadlineMs, debounceMs } from './queue';
import { maxSourceBytes } from './tree';

let workers: InProcessWorker[];
let queue: MarkdownQueue;

beforeEach(() => {
  vi.useFakeTimers();
  workers = [];
  queue = new MarkdownQueue(() => {
    const worker = new InProcessWorker(true);
    workers.push(worker);
    return worker;
  });
});
afterEach(() => vi.useRealTimers());

describe('MarkdownQueue', () => {
  it('starts one worker when a source changes within the debounce', async () => {
    const done = vi.fn();
    const cancel = queue.request('one', done);
    vi.advanceTimersByTime(debounceMs - 1);
    cancel();
    queue.request('two', done);
    vi.advanceTimersByTime(debounceMs);
    expect(workers.map((w) => w.received)).toEqual([['two']]);
    workers[0].answer();
    expect(done).toHaveBeenCalledTimes(1);
    expect(done.mock.calls[0][0]).toEqual([
      { kind: 'paragraph', children: [{ kind: 'text', text: 'two' }] },
    ]);
    expect(workers[0].terminated).toBe(true);
  });

  it('runs two workers at a time and starts the third when one answers', () => {
    const done = vi.fn();
    for (const source of ['a', 'b', 'c']) queue.request(source, done);
    vi.advanceTimersByTime(debounceMs);
    expect(workers).toHaveLength(2);
    workers[1].answer();
    expect(workers.map((w) => w.received[0])).toEqual(['a', 'b', 'c']);
  });

  it('answers null without a worker for an oversized source', () => {
    const done = vi.fn();
    queue.request('a'.repeat(maxSourceBytes + 1), done);
    vi.advanceTimersByTime(debounceMs);
    expect(workers).toHaveLength(0);
    expect(done).toHaveBeenCalledWith(null);
  });

  it('answers null at the deadline and ends the worker', () => {
    const done = vi.fn();
    queue.request('slow', done);
    vi.advanceTimersByTime(debounceMs + deadlineMs);
    expect(done).toHaveBeenCalledWith(null);
    expect(workers[0].terminated).toBe(true);
    expect(queue.running).toBe(0);
  });

  it('answers null on a worker error and when no worker starts', () => {
    const done = vi.fn();
    queue.request('x', done);
    vi.advanceTimersByTime(debounceMs);
    workers[0].onerror?.(new Event('error') as ErrorEvent);
    expect(done).toHaveBeenLastCalledWith(null);
    const refused = new MarkdownQueue(() => {
      throw new Error('no workers');
    });
    const other = vi.fn();
    refused.request('x', other);
    vi.advanceTimersByTime(debounceMs);
    expect(other).toHaveBeenCalledWith(null);
  });

  it('frees the slot of a cancelled running job and never calls it back', () => {
    const done = vi.fn();
    const cancel = queue.request('a', done);
    queue.request('b', vi.fn());
    queue.request('c', vi.fn());
    vi.advanceTimersByTime(debounceMs);
    cancel();
    expect(workers[0].terminated).toBe(true);
    expect(workers).toHaveLength(3);
    workers[0].answer();
    expect(done).not.toHaveBeenCalled();
  });
});
