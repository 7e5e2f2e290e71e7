import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  call,
  httpTransport,
  loopbackToken,
  on,
  parseEvents,
  ready,
  useTransport,
  webkitTransport,
  type Transport,
} from './runtime';
import { FakeBridge, settle } from './fake';

function replying(reply: (request: { c: number }) => unknown): Transport & { sent: string[] } {
  const sent: string[] = [];
  return {
    sent,
    async post(message) {
      sent.push(message);
      const request = JSON.parse(message);
      const answer = reply(request);
      return typeof answer === 'string' ? answer : JSON.stringify(answer);
    },
    async listen() {},
  };
}

const cleanups: (() => void)[] = [];
afterEach(() => {
  while (cleanups.length) cleanups.pop()?.();
});

describe('call', () => {
  it.each([
    ['a record', (c: number) => ({ c, ok: true, result: { userId: '7' } }), { userId: '7' }],
    ['null', (c: number) => ({ c, ok: true, result: null }), null],
    ['no result at all', (c: number) => ({ c, ok: true }), null],
    [
      'a text with quotes and U+2028',
      (c: number) => ({ c, ok: true, result: 'say "hi"\u2028🙂' }),
      'say "hi"\u2028🙂',
    ],
  ])('resolves with %s', async (_, reply, expected) => {
    useTransport(replying((r) => reply(r.c)));
    await expect(call(1, [])).resolves.toEqual(expected);
  });

  it.each([
    [
      'the backend text',
      (c: number) => ({ c, ok: false, error: 'Sign in to continue' }),
      'Sign in to continue',
    ],
    ['an empty text for a non-text error', (c: number) => ({ c, ok: false, error: 42 }), ''],
    ['an empty text for a malformed reply', () => 'not json', ''],
    [
      'an empty text for the answer of another call',
      (c: number) => ({ c: c + 1, ok: true, result: 1 }),
      '',
    ],
    ['an empty text for a reply that is not ok', (c: number) => ({ c, result: 1 }), ''],
  ])('rejects with %s', async (_, reply, message) => {
    useTransport(replying((r) => reply(r.c)));
    const failure = await call(1, []).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
  });

  it('sends the id and positional arguments with a new call number each time', async () => {
    const transport = replying((r) => ({ c: r.c, ok: true, result: null }));
    useTransport(transport);
    await call(3410801660, ['a', 2, true, ['x']]);
    await call(5, []);
    const [first, second] = transport.sent.map((s) => JSON.parse(s));
    expect(first).toMatchObject({ id: 3410801660, args: ['a', 2, true, ['x']] });
    expect(second.c).toBeGreaterThan(first.c);
  });

  it('asks the shell to cancel an aborted call and settles with its answer', async () => {
    const fake = new FakeBridge();
    useTransport(fake);
    const controller = new AbortController();
    const pending = call(9, [], controller.signal);
    await settle();
    const request = fake.calls[0];
    expect(request.cancelled).toBe(false);
    controller.abort();
    await settle();
    expect(request.cancelled).toBe(true);
    request.reject('Sign-in cancelled');
    await expect(pending).rejects.toThrow('Sign-in cancelled');
  });

  it('cancels at once a call whose signal is already aborted', async () => {
    const fake = new FakeBridge();
    useTransport(fake);
    const controller = new AbortController();
    controller.abort();
    void call(9, [], controller.signal).catch(() => undefined);
    await settle();
    expect(fake.calls[0].cancelled).toBe(true);
  });
});

describe('the start-up marks', () => {
  it('marks the first calls of a page load when sent and answered, and no later ones', async () => {
    vi.resetModules();
    const fresh = await import('./runtime');
    performance.clearMarks();
    fresh.useTransport(replying((r) => ({ c: r.c, ok: true, result: null })));
    await fresh.call(101, []);
    await expect(fresh.call(202, [])).resolves.toBeNull();
    const names = () => performance.getEntriesByType('mark').map((m) => m.name);
    expect(names()).toEqual([
      'corva:call:101:sent',
      'corva:call:101:answered',
      'corva:call:202:sent',
      'corva:call:202:answered',
    ]);
    // A failed call is answered too; past the start-up, nothing is marked.
    fresh.useTransport(replying(() => 'not json'));
    await expect(fresh.call(303, [])).rejects.toThrow();
    expect(names()).toContain('corva:call:303:answered');
    fresh.useTransport(replying((r) => ({ c: r.c, ok: true })));
    for (let i = 0; i < 40; ++i) await fresh.call(404, []);
    expect(names().filter((n) => n.startsWith('corva:call:404:sent')).length).toBeLessThan(40);
    performance.clearMarks();
    await fresh.call(505, []);
    expect(names()).toEqual([]);
  });
});

describe('events', () => {
  it('delivers payloads to every handler until unsubscribed, sends ready once', async () => {
    const fake = new FakeBridge();
    useTransport(fake);
    const seen: unknown[] = [];
    const off = on('chat:typing', (payload) => seen.push(payload));
    cleanups.push(off);
    cleanups.push(
      on('chat:typing', () => {
        throw new Error('a broken handler');
      }),
    );
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await ready();
    await ready();
    expect(fake.readyCount).toBe(1);
    const payload = { chatId: '1', userId: '2', name: 'Ann', bot: false, active: true, status: '' };
    fake.emit('chat:typing', payload);
    off();
    fake.emit('chat:typing', payload);
    expect(seen).toEqual([payload]);
  });

  it('listens through window.__corva with the WebKit handler', async () => {
    const posted: string[] = [];
    useTransport(
      webkitTransport({
        async postMessage(message) {
          posted.push(message);
          return '';
        },
      }),
    );
    const seen: unknown[] = [];
    cleanups.push(on('stream:status', (online) => seen.push(online)));
    await ready();
    window.__corva?.emit('stream:status', true);
    expect(seen).toEqual([true]);
    expect(posted).toEqual(['{"ready":true}']);
  });
});

describe('the loopback channel', () => {
  it.each([
    ['one event', 'event: a\ndata: 1\n\n', [{ name: 'a', data: '1' }], ''],
    [
      'two events and a partial one',
      'event: a\ndata: "x"\n\nevent: b\ndata: {}\n\nevent: c\nda',
      [
        { name: 'a', data: '"x"' },
        { name: 'b', data: '{}' },
      ],
      'event: c\nda',
    ],
    [
      'CR LF line ends and a data line without a space',
      'event: a\r\ndata:2\r\n\r\n',
      [{ name: 'a', data: '2' }],
      '',
    ],
    ['a comment and an event without data', ': keep\n\nevent: a\n\n', [], ''],
  ])('parses %s', (_, text, events, rest) => {
    expect(parseEvents(text)).toEqual({ events, rest });
  });

  it('reads the token from the fragment once, keeps it for reloads and clears the address', () => {
    sessionStorage.clear();
    history.replaceState(null, '', '/?x=1#token=abc123');
    expect(loopbackToken()).toBe('abc123');
    expect(location.hash).toBe('');
    expect(location.search).toBe('?x=1');
    expect(loopbackToken()).toBe('abc123');
    sessionStorage.clear();
    expect(loopbackToken()).toBe('');
  });

  it('sends the token and the page load in headers, never in the address', async () => {
    const requests: { url: string; headers: Record<string, string> }[] = [];
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(
          new TextEncoder().encode('event: stream:status\ndata: true\n\nevent: chat:typ'),
        );
        controller.enqueue(new TextEncoder().encode('ing\ndata: {"chatId":"1"}\n\n'));
      },
    });
    const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
      requests.push({ url, headers: init.headers as Record<string, string> });
      return url === '/events' ? new Response(stream) : new Response('{"c":1,"ok":true}');
    });
    vi.stubGlobal('fetch', fetchMock);
    cleanups.push(() => vi.unstubAllGlobals());
    const transport = httpTransport('tok', ['stream:status', 'chat:typing']);
    const seen: [string, unknown][] = [];
    await transport.listen((name, payload) => seen.push([name, payload]));
    await expect(transport.post('{"c":1}')).resolves.toBe('{"c":1,"ok":true}');
    await vi.waitFor(() => expect(seen).toHaveLength(2));
    expect(seen).toEqual([
      ['stream:status', true],
      ['chat:typing', { chatId: '1' }],
    ]);
    expect(requests.map((r) => r.url)).toEqual(['/events', '/bridge']);
    for (const r of requests) {
      expect(r.headers['X-Corva-Token']).toBe('tok');
      expect(r.headers['X-Corva-Page']).toMatch(/^[0-9a-f]{24}$/);
    }
    expect(requests[0].headers['X-Corva-Page']).toBe(requests[1].headers['X-Corva-Page']);
  });
});
