// Schedules Markdown jobs: each request waits out a short debounce, then runs
// in a worker of its own (at most two at once) with a deadline; the worker
// ends after its single answer.
import { maxSourceBytes, utf8Length, type MarkdownNode } from './tree';

export const debounceMs = 100;
export const deadlineMs = 2000;
export const maxWorkers = 2;

/** The part of a worker the queue uses. */
export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

export type Done = (nodes: MarkdownNode[] | null) => void;

interface Job {
  source: string;
  done: Done;
  cancelled: boolean;
  timer?: ReturnType<typeof setTimeout>;
  stop?: () => void;
}

export function startMarkdownWorker(): WorkerLike {
  return new Worker(new URL('./markdown.worker.ts', import.meta.url), { type: 'module' });
}

export class MarkdownQueue {
  #waiting: Job[] = [];
  #running = 0;
  #spawn: () => WorkerLike;

  constructor(spawn: () => WorkerLike = startMarkdownWorker) {
    this.#spawn = spawn;
  }

  get running(): number {
    return this.#running;
  }

  /** Asks for the tree of a source; `done` gets it, or null when formatting is unavailable. */
  request(source: string, done: Done): () => void {
    const job: Job = { source, done, cancelled: false };
    job.timer = setTimeout(() => {
      job.timer = undefined;
      if (job.cancelled) return;
      if (utf8Length(source) > maxSourceBytes) {
        done(null);
        return;
      }
      this.#waiting.push(job);
      this.#pump();
    }, debounceMs);
    return () => this.#cancel(job);
  }

  #cancel(job: Job): void {
    if (job.cancelled) return;
    job.cancelled = true;
    if (job.timer !== undefined) clearTimeout(job.timer);
    job.timer = undefined;
    const at = this.#waiting.indexOf(job);
    if (at >= 0) this.#waiting.splice(at, 1);
    job.stop?.();
  }

  #pump(): void {
    while (this.#running < maxWorkers && this.#waiting.length > 0) {
      const job = this.#waiting.shift() as Job;
      if (job.cancelled) continue;
      this.#run(job);
    }
  }

  #run(job: Job): void {
    this.#running++;
    let worker: WorkerLike | null = null;
    let deadline: ReturnType<typeof setTimeout> | undefined;
    let finished = false;
    const finish = (nodes: MarkdownNode[] | null) => {
      if (finished) return;
      finished = true;
      job.stop = undefined;
      worker?.terminate();
      if (deadline !== undefined) clearTimeout(deadline);
      this.#running--;
      if (!job.cancelled) job.done(nodes);
      this.#pump();
    };
    job.stop = () => finish(null);
    try {
      worker = this.#spawn();
    } catch {
      finish(null);
      return;
    }
    worker.onmessage = (event) => {
      const answer = event.data as { nodes?: MarkdownNode[] } | null;
      finish(Array.isArray(answer?.nodes) ? answer.nodes : null);
    };
    worker.onerror = () => finish(null);
    deadline = setTimeout(() => finish(null), deadlineMs);
    try {
      worker.postMessage(job.source);
    } catch {
      finish(null);
    }
  }
}

let shared: MarkdownQueue | null = null;

/** The page's queue; tests put one with an in-process worker in its place. */
export function markdownQueue(): MarkdownQueue {
  shared ??= new MarkdownQueue();
  return shared;
}

export function useMarkdownQueue(queue: MarkdownQueue | null): void {
  shared = queue;
}
