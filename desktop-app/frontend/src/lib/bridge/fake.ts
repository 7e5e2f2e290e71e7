// A stand-in for the desktop shell in tests: records every call, answers
// them when and in the order a test says, and emits events.
import { operationIds } from './generated/ops';
import type { Transport } from './runtime';

const names = new Map<number, string>(
  Object.entries(operationIds).map(([qualified, id]) => [
    id,
    qualified.slice(qualified.indexOf('.') + 1),
  ]),
);

export interface FakeCall {
  c: number;
  id: number;
  /** The operation's method name, as in "Send". */
  op: string;
  args: unknown[];
  settled: boolean;
  cancelled: boolean;
  resolve(result: unknown): void;
  reject(text: string): void;
}

type Responder = (...args: never[]) => unknown;

/** Lets pending promise continuations run (several rounds of microtasks). */
export async function settle(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export class FakeBridge implements Transport {
  calls: FakeCall[] = [];
  readyCount = 0;
  #readyGate: Promise<void> | null = null;
  #emit: ((name: string, payload: unknown) => void) | null = null;
  #responders = new Map<string, Responder>();

  post(message: string): Promise<string> {
    const parsed = JSON.parse(message) as {
      c?: number;
      id?: number;
      args?: unknown[];
      cancel?: number;
      ready?: boolean;
    };
    if (parsed.ready === true) {
      this.readyCount++;
      return (this.#readyGate ?? Promise.resolve()).then(() => '');
    }
    if (typeof parsed.cancel === 'number') {
      const target = this.calls.find((call) => call.c === parsed.cancel);
      if (target) target.cancelled = true;
      return Promise.resolve('');
    }
    return new Promise<string>((done) => {
      const c = parsed.c as number;
      const call: FakeCall = {
        c,
        id: parsed.id as number,
        op: names.get(parsed.id as number) ?? `#${parsed.id}`,
        args: parsed.args ?? [],
        settled: false,
        cancelled: false,
        resolve: (result) => {
          if (call.settled) return;
          call.settled = true;
          done(JSON.stringify({ c, ok: true, result }));
        },
        reject: (text) => {
          if (call.settled) return;
          call.settled = true;
          done(JSON.stringify({ c, ok: false, error: text }));
        },
      };
      this.calls.push(call);
      const responder = this.#responders.get(call.op);
      if (responder) {
        try {
          call.resolve(responder(...(call.args as never[])));
        } catch (err) {
          call.reject(err instanceof Error ? err.message : String(err));
        }
      }
    });
  }

  async listen(emit: (name: string, payload: unknown) => void): Promise<void> {
    this.#emit = emit;
  }

  /** Answers every future call of an operation at once (throw to fail it). */
  respond(op: string, responder: Responder): this {
    this.#responders.set(op, responder);
    return this;
  }

  /**
   * Holds the answers to the page's ready message (as the shell holds them
   * while it hands over the events it queued) until the returned function
   * is called.
   */
  holdReady(): () => void {
    let release = () => {};
    this.#readyGate = new Promise((done) => (release = done));
    return () => {
      this.#readyGate = null;
      release();
    };
  }

  /** Stops answering an operation at once: its calls wait for the test again. */
  hold(op: string): this {
    this.#responders.delete(op);
    return this;
  }

  /** The unanswered calls of an operation, oldest first. */
  pending(op: string): FakeCall[] {
    return this.calls.filter((call) => call.op === op && !call.settled);
  }

  /** Every call of an operation, answered or not. */
  of(op: string): FakeCall[] {
    return this.calls.filter((call) => call.op === op);
  }

  /** The oldest unanswered call of an operation. */
  next(op: string): FakeCall {
    const call = this.pending(op)[0];
    if (!call) throw new Error(`no pending ${op} call`);
    return call;
  }

  /**
   * Lets a running step make its call of `op`, hands that call to `answer`
   * and waits for the step to end.
   */
  async step<T>(running: Promise<T>, op: string, answer: (call: FakeCall) => void): Promise<T> {
    await settle();
    answer(this.next(op));
    return running;
  }

  /** Answers the oldest pending call of `op` with `result` and lets the page take it in. */
  async answer(op: string, result: unknown): Promise<void> {
    this.next(op).resolve(result);
    await settle();
  }

  emit(name: string, payload?: unknown): void {
    if (!this.#emit) throw new Error('nothing listens');
    this.#emit(name, payload);
  }
}
