// A worker stand-in that runs the tokeniser in the page's own thread: for
// tests and environments without workers.
import type { WorkerLike } from './queue';
import { buildTree } from './tree';

export class InProcessWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  received: unknown[] = [];
  /** When set, answers wait until `answer()` is called. */
  constructor(private readonly hold = false) {}

  postMessage(message: unknown): void {
    this.received.push(message);
    if (!this.hold) queueMicrotask(() => this.answer());
  }

  answer(): void {
    if (this.terminated) return;
    const source = typeof this.received[0] === 'string' ? (this.received[0] as string) : '';
    this.onmessage?.({ data: buildTree(source) } as MessageEvent);
  }

  terminate(): void {
    this.terminated = true;
  }
}
