// The page's only link to the desktop shell: calls by operation id with
// positional JSON arguments, cancellation, and the backend's events.
import { eventNames, type EventPayloads } from './generated/ops';

/**
 * How messages reach the shell. `post` sends one request, cancel or ready
 * message and resolves with the shell's answer text (meaningful only for
 * requests). `listen` starts delivering events and resolves once the event
 * channel is open.
 */
export interface Transport {
  post(message: string): Promise<string>;
  listen(emit: (name: string, payload: unknown) => void): Promise<void>;
}

export type EventName = keyof EventPayloads;
type Handler = (payload: never) => void;

interface Reply {
  c?: unknown;
  ok?: unknown;
  result?: unknown;
  error?: unknown;
}

interface WebKitHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { corva?: WebKitHandler } };
    __corva?: { emit(name: string, payload: unknown): void };
  }
}

/** The shell's own channel: a script message handler that answers each message. */
export function webkitTransport(handler: WebKitHandler): Transport {
  return {
    async post(message) {
      const answer = await handler.postMessage(message);
      return typeof answer === 'string' ? answer : '';
    },
    async listen(emit) {
      window.__corva = { emit };
    },
  };
}

/** The loopback channel of development and browser tests: HTTP requests and server-sent events. */
export function httpTransport(token: string, names: readonly string[] = eventNames): Transport {
  return {
    async post(message) {
      const response = await fetch('/bridge', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corva-Token': token },
        body: message,
      });
      return response.text();
    },
    listen(emit) {
      return new Promise((resolve) => {
        const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
        for (const name of names) {
          source.addEventListener(name, (event) => {
            const data = (event as MessageEvent<string>).data;
            let payload: unknown;
            try {
              payload = data === '' || data === undefined ? undefined : JSON.parse(data);
            } catch {
              return;
            }
            emit(name, payload);
          });
        }
        source.addEventListener('open', () => resolve(), { once: true });
        source.addEventListener('error', () => resolve(), { once: true });
      });
    },
  };
}

function defaultTransport(): Transport {
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.corva : undefined;
  if (handler) return webkitTransport(handler);
  const token = typeof location !== 'undefined' ? new URLSearchParams(location.search).get('token') ?? '' : '';
  return httpTransport(token);
}

let transport: Transport | null = null;
let callNumber = 0;
let listening: Promise<void> | null = null;
let readySent = false;
const handlers = new Map<string, Set<Handler>>();

function current(): Transport {
  transport ??= defaultTransport();
  return transport;
}

/** Replaces the transport (tests); subscriptions are kept, the channel is opened again. */
export function useTransport(next: Transport): void {
  transport = next;
  listening = null;
  readySent = false;
}

function dispatch(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      (handler as (payload: unknown) => void)(payload);
    } catch (err) {
      console.error(`handler of ${name} failed`, err);
    }
  }
}

function startListening(): Promise<void> {
  listening ??= current().listen(dispatch).catch(() => undefined);
  return listening;
}

/**
 * Calls one bound operation. Resolves with the decoded result (null for an
 * operation without one); rejects with an Error whose message is the
 * backend's text. Aborting the signal asks the shell to cancel the call; the
 * call then settles with the shell's answer like any other.
 */
export async function call(id: number, args: unknown[], signal?: AbortSignal): Promise<unknown> {
  const c = ++callNumber;
  const channel = current();
  const answer = channel.post(JSON.stringify({ c, id, args }));
  const cancel = () => {
    channel.post(JSON.stringify({ cancel: c })).catch(() => undefined);
  };
  if (signal?.aborted) cancel();
  else signal?.addEventListener('abort', cancel, { once: true });
  let text: string;
  try {
    text = await answer;
  } catch {
    throw new Error('');
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
  let reply: Reply;
  try {
    reply = JSON.parse(text) as Reply;
  } catch {
    throw new Error('');
  }
  if (reply === null || typeof reply !== 'object' || reply.c !== c) throw new Error('');
  if (reply.ok === true) return reply.result ?? null;
  throw new Error(typeof reply.error === 'string' ? reply.error : '');
}

/** Subscribes a handler to one backend event; returns the unsubscribe function. */
export function on<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): () => void {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  const entry = handler as Handler;
  set.add(entry);
  void startListening();
  return () => {
    handlers.get(name)?.delete(entry);
  };
}

/**
 * Tells the shell that the page has subscribed, once per page load: the shell
 * holds back events until then and delivers them in order afterwards.
 */
export async function ready(): Promise<void> {
  if (readySent) return;
  readySent = true;
  const channel = current();
  await startListening();
  try {
    await channel.post(JSON.stringify({ ready: true }));
  } catch {
    // The shell is gone; nothing is waiting for the answer.
  }
}

/** Opens an address in the system browser (the shell never lets the page navigate away). */
export function openInBrowser(url: string): void {
  window.open(url, '_blank', 'noopener,noreferrer');
}
