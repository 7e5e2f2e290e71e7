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

/**
 * Splits a Server-Sent Events text into its events; the rest after the
 * last complete event is handed back to be continued.
 */
export function parseEvents(text: string): {
  events: { name: string; data: string }[];
  rest: string;
} {
  const events: { name: string; data: string }[] = [];
  const blocks = text.replace(/\r\n?/g, '\n').split('\n\n');
  const rest = blocks.pop() ?? '';
  for (const block of blocks) {
    let name = 'message';
    const data: string[] = [];
    for (const line of block.split('\n')) {
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') name = value;
      else if (field === 'data') data.push(value);
    }
    if (data.length > 0) events.push({ name, data: data.join('\n') });
  }
  return { events, rest };
}

/**
 * The loopback channel of development and browser tests: HTTP requests and
 * server-sent events, both carrying the token in a header (never in a
 * cookie or an address), and the id of this page load so that the host
 * starts a new session for it. The event stream is read with fetch, which
 * can send headers, and is opened again when it ends, until a newer load
 * of the page takes it over.
 */
export function httpTransport(token: string, names: readonly string[] = eventNames): Transport {
  const page = Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) =>
    b.toString(16).padStart(2, '0'),
  ).join('');
  const headers = { 'X-Corva-Token': token, 'X-Corva-Page': page };
  const wanted = new Set(names);
  return {
    async post(message) {
      const response = await fetch('/bridge', {
        method: 'POST',
        headers: { ...headers, 'Content-Type': 'application/json' },
        body: message,
      });
      return response.text();
    },
    listen(emit) {
      return new Promise((resolve) => {
        const deliver = (name: string, data: string) => {
          if (!wanted.has(name)) return;
          let payload: unknown;
          try {
            payload = data === '' ? undefined : JSON.parse(data);
          } catch {
            return;
          }
          emit(name, payload);
        };
        const read = async () => {
          for (;;) {
            try {
              const response = await fetch('/events', { headers, cache: 'no-store' });
              resolve();
              // A newer load of the page has taken the events over.
              if (response.status === 409) return;
              if (response.ok && response.body) {
                const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
                let text = '';
                for (;;) {
                  const { value, done } = await reader.read();
                  if (done) break;
                  const parsed = parseEvents(text + value);
                  text = parsed.rest;
                  for (const event of parsed.events) deliver(event.name, event.data);
                }
              }
            } catch {
              resolve();
            }
            await new Promise((again) => setTimeout(again, 1000));
          }
        };
        void read();
      });
    },
  };
}

/**
 * The token of the loopback channel: the development host hands it over in
 * the address's fragment, which no request carries. It is kept for the
 * tab's reloads in session storage and taken out of the address bar.
 */
export function loopbackToken(): string {
  const key = 'corva.loopback-token';
  const given = new URLSearchParams(location.hash.slice(1)).get('token');
  if (given) {
    try {
      sessionStorage.setItem(key, given);
    } catch {
      // No storage: a reload asks for the address with the token again.
    }
    history.replaceState(history.state, '', location.pathname + location.search);
    return given;
  }
  try {
    return sessionStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function defaultTransport(): Transport {
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.corva : undefined;
  if (handler) return webkitTransport(handler);
  return httpTransport(typeof location !== 'undefined' ? loopbackToken() : '');
}

let transport: Transport | null = null;
let callNumber = 0;
/**
 * The first calls of a page load are the start-up's (the saved session, the
 * first list page): each is marked in the page's performance timeline when
 * it is sent and when it is answered, so that where the time to the first
 * screen goes can be read from outside. Later calls are not marked, so the
 * timeline does not grow with the session.
 */
const markedCalls = 24;

function mark(name: string): void {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function')
    performance.mark(name);
}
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
  listening ??= current()
    .listen(dispatch)
    .catch(() => undefined);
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
  const marked = c <= markedCalls;
  if (marked) mark(`corva:call:${id}:sent`);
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
    if (marked) mark(`corva:call:${id}:answered`);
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
export function on<K extends EventName>(
  name: K,
  handler: (payload: EventPayloads[K]) => void,
): () => void {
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
