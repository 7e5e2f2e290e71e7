import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../bridge/fake';
import type { Attachment, Message } from '../bridge/types';
import { InProcessWorker } from '../markdown/inProcess';
import { MarkdownQueue, debounceMs, useMarkdownQueue } from '../markdown/queue';
import type { AppStore } from '../store/appStore.svelte';
import { message } from '../store/fixtures';
import { defaultDisplay, displayKey, withDisplayOverride } from '../util/display';
import { fullDateTime } from '../util/time';
import MessageList from './MessageList.svelte';
import MessageRow from './MessageRow.svelte';
import { pictureBox, pictureSize } from './pictureSizes';
import { fileIcon } from './rowView';
import { testStore } from './testing';

let store: AppStore;
let context: Map<unknown, unknown>;

// The engine reports the sizes of observed elements once the layout is done;
// happy-dom never does. Here the test says when the layout is done.
const observers = new Set<{ report(): void }>();
class LaidOutObserver {
  #elements = new Set<Element>();
  #callback: ResizeObserverCallback;
  constructor(callback: ResizeObserverCallback) {
    this.#callback = callback;
    observers.add(this);
  }
  observe(element: Element) {
    this.#elements.add(element);
  }
  unobserve(element: Element) {
    this.#elements.delete(element);
  }
  disconnect() {
    this.#elements.clear();
  }
  report() {
    const entries = [...this.#elements].map((target) => ({ target }) as ResizeObserverEntry);
    if (entries.length > 0) this.#callback(entries, this as unknown as ResizeObserver);
  }
}
vi.stubGlobal('ResizeObserver', LaidOutObserver);
async function laidOut() {
  for (const observer of observers) observer.report();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  ({ store, context } = testStore());
  useMarkdownQueue(new MarkdownQueue(() => new InProcessWorker()));
});
afterEach(() => {
  cleanup();
  useMarkdownQueue(null);
  vi.useRealTimers();
});

async function row(extra: Partial<Message>, props: Record<string, unknown> = {}) {
  const view = render(MessageRow, {
    props: { message: message('m1', extra), onaction: vi.fn(), ...props },
    context,
  });
  await vi.advanceTimersByTimeAsync(debounceMs);
  await settle();
  return view;
}

function imageFile(name: string, mime: string, url: string, size: string): Attachment {
  return { id: 'f1', name, mime, kind: 'image', url, thumbnail: '', size };
}

describe('MessageRow display modes', () => {
  it.each([
    ['MD', 'as_sent', true],
    ['TX', 'as_sent', false],
    ['MD', 'plain', false],
    ['TX', 'formatted', true],
  ] as const)(
    'content type %s with default %s formats: %s',
    async (contentType, defaultMode, formatted) => {
      store.preferences.setMessageDisplay({ ...defaultDisplay(), defaultMode });
      const { container } = await row({ content: '**hi**', contentType });
      expect(!!container.querySelector('strong')).toBe(formatted);
    },
  );

  it('follows a per-message override and draws other content types plain without a bound', async () => {
    store.preferences.setMessageDisplay(
      withDisplayOverride(defaultDisplay(), displayKey('c1', 'm1', false), 'plain'),
    );
    let view = await row({ content: '**hi**', contentType: 'MD' });
    expect(view.container.querySelector('strong')).toBeNull();
    cleanup();
    view = await row({ content: '**hi**', contentType: 'HTML' });
    expect(view.container.querySelector('strong, .bounded')).toBeNull();
    expect(view.container.textContent).toContain('**hi**');
  });

  it.each([
    ['👍❤️😂', true],
    ['👍❤️😂a', false],
    ['hello', false],
  ])('jumbo %s: %s', async (content, jumbo) => {
    const { container } = await row({ content, contentType: 'TX' });
    expect(container.querySelector('.text')?.classList.contains('jumbo')).toBe(jumbo);
  });
});

describe('MessageRow content', () => {
  it('shows a deleted message without content, poll or edit marker', async () => {
    const { container } = await row({
      deleted: true,
      content: 'secret',
      pollId: 'p1',
      editedAt: '2025-03-10T10:05:00Z',
    });
    expect(container.textContent).toContain('This message was deleted.');
    expect(container.textContent).not.toContain('secret');
    expect(screen.queryByLabelText('Poll')).toBeNull();
    expect(screen.queryByText('Edited')).toBeNull();
    expect(screen.queryByLabelText('Message actions')).toBeNull();
  });

  it('shows a system message as one line without actions', async () => {
    const { container } = await row({ system: true, content: 'Ann joined' });
    expect(container.querySelector('.pill')?.textContent).toBe('Ann joined');
    expect(container.querySelector('article, [role="toolbar"]')).toBeNull();
  });

  it('keeps the box of a picture seen before when its row is mounted again', async () => {
    const picture = imageFile('wide.png', 'image/png', 'https://x.example/wide.png', '9');
    const first = await row({ files: [picture], attachments: 1 });
    const image = first.container.querySelector('img') as HTMLImageElement;
    expect(image.getAttribute('style') ?? '').toBe('');
    Object.defineProperty(image, 'naturalWidth', { value: 1600 });
    Object.defineProperty(image, 'naturalHeight', { value: 800 });
    await fireEvent.load(image);
    cleanup();
    // Scrolled away and back: the row is new, the picture not loaded yet.
    const again = await row({ files: [picture], attachments: 1 });
    const style = again.container.querySelector('img')?.getAttribute('style') ?? '';
    expect(style).toContain('aspect-ratio: 1600 / 800');
    // As wide as it will be drawn: its own width, its column's, or what 320 px of height allow.
    expect(pictureBox(pictureSize(picture.url), 320)).toContain('width: min(100%, 1600px, 640px)');
  });

  it('shows names chosen by others isolated, and attachment names as they really are', async () => {
    const disguised: Attachment = {
      id: 'f2',
      name: 'invoice\u202efdp.exe',
      mime: 'application/pdf',
      kind: 'file',
      url: 'https://x.example/f',
      thumbnail: '',
      size: '10',
    };
    const picture: Attachment = {
      ...disguised,
      id: 'f3',
      name: 'holiday.jpg.exe',
      mime: 'video/mp4',
      kind: 'video',
    };
    const { container } = await row({ senderName: 'Mallory\u202e', files: [disguised, picture] });
    const sender = container.querySelector('.sender') as HTMLElement;
    expect(sender.textContent).toBe('Mallory\u202e');
    expect(sender.tagName === 'BDI' || sender.hasAttribute('dir')).toBe(true);
    const names = [...container.querySelectorAll('.file-name')];
    expect(names.map((name) => name.textContent)).toEqual(['invoicefdp.exe', 'holiday.jpg.exe']);
    expect(names.every((name) => name.tagName === 'BDI' || name.hasAttribute('dir'))).toBe(true);
    // The declared type alone does not choose a video's icon for a program.
    expect(fileIcon(picture)).toBe('file');
    expect(fileIcon({ ...picture, name: 'holiday.MP4' })).toBe('video');
  });

  it.each([
    ['invoice\u202efdp.exe', 'application/pdf', 'file', 'file'],
    ['photo.png', 'image/png', 'image', 'image'],
    ['photo.exe', 'image/png', 'image', 'file'],
    ['photo', 'image/png', 'image', 'file'],
    ['song\u202e3pm.sh', 'audio/mpeg', 'audio', 'file'],
    ['song.mp3', 'audio/mpeg', 'audio', 'music'],
    ['clip.webm', 'video/webm', 'video', 'video'],
    ['notes.txt', 'text/plain', 'file', 'file'],
  ] as const)('gives %s declared %s the icon %s → %s', (name, mime, kind, icon) => {
    expect(fileIcon({ id: 'f', name, mime, kind, url: '', thumbnail: '', size: '' })).toBe(icon);
  });

  it('puts an SVG image in a file card and counts unloaded attachments', async () => {
    const svg = imageFile('logo.svg', 'image/svg+xml', 'https://x.example/l.svg', '120');
    const { container } = await row({ files: [svg], attachments: 1 });
    expect(container.querySelector('.gallery')).toBeNull();
    expect(container.querySelector('.file-meta')?.textContent).toBe('120 · SVG+XML');
    cleanup();
    const other = await row({ attachments: 2, files: [] });
    expect(other.container.textContent).toContain('2 attachments · reload to view');
  });

  it.each([
    ['a plain run', 'plain words, nothing more', '', 'plain words, nothing more', []],
    [
      'a link',
      'see https://x.example/a.',
      '',
      'see https://x.example/a.',
      ['a:https://x.example/a'],
    ],
    ['a mention', 'ask @ann first', '', 'ask @ann first', ['span.mention:@ann']],
    ['a marked word', 'plain words', 'WORD', 'plain words', ['mark:word']],
  ])('draws %s in plain text exactly as written', async (_, content, highlight, text, parts) => {
    const { container } = await row({ content }, { highlight });
    const paragraph = container.querySelector('p.text') as HTMLElement;
    expect(paragraph.textContent).toBe(text);
    const found = [...paragraph.querySelectorAll('a, span.mention, mark')].map((e) =>
      e.tagName === 'A'
        ? `a:${e.textContent}`
        : e.tagName === 'MARK'
          ? `mark:${e.textContent}`
          : `span.mention:${e.textContent}`,
    );
    expect(found).toEqual(parts);
  });

  it('names its time and formatted links with the page’s tooltip, never the browser’s', async () => {
    const { container } = await row(
      {
        content: 'see [site](https://x.example/a) and ![cat](https://x.example/c.png)',
        contentType: 'MD',
      },
      { first: true },
    );
    expect(container.querySelector('time')?.getAttribute('data-tip')).toBe(
      fullDateTime('2025-03-10T10:00:00Z'),
    );
    expect(
      [...container.querySelectorAll('.text a, .bounded a')].map((a) => a.getAttribute('data-tip')),
    ).toEqual(['https://x.example/a', 'https://x.example/c.png']);
    expect(container.querySelector('[title]')).toBeNull();
  });

  it('shows an error under the message for a link it will not open', async () => {
    const { container } = await row({
      content: 'see [x](http://plain.example)',
      contentType: 'MD',
    });
    await fireEvent.click(container.querySelector('a') as HTMLAnchorElement);
    expect(screen.getByRole('alert').textContent).toBe('Unsupported link');
  });
});

describe('MessageList', () => {
  const at = (minutes: number) => new Date(Date.UTC(2025, 2, 10, 10, minutes)).toISOString();

  it('groups runs of one sender and breaks them at gaps, senders and system lines', async () => {
    const messages = [
      message('1', { createdAt: at(0) }),
      message('2', { createdAt: at(5) }),
      message('3', { createdAt: at(30) }),
      message('4', { createdAt: at(31), senderId: '9', senderName: 'Bo' }),
      message('5', { createdAt: at(32), system: true, content: 'Bo left' }),
      message('6', { createdAt: at(33), senderId: '9', senderName: 'Bo' }),
    ];
    const { container } = render(MessageList, { props: { messages, onaction: vi.fn() }, context });
    const rows = [...container.querySelectorAll('article.row')].map((r) => [
      r.getAttribute('data-message-id'),
      r.classList.contains('first'),
      r.classList.contains('last'),
    ]);
    expect(rows).toEqual([
      ['1', true, false],
      ['2', false, true],
      ['3', true, true],
      ['4', true, true],
      ['6', true, true],
    ]);
    expect(container.querySelectorAll('.day')).toHaveLength(1);
  });

  it('puts the "New" divider above its message and highlights the thread parent', () => {
    const messages = [
      message('1', { createdAt: at(0) }),
      message('2', { createdAt: at(1) }),
      message('3', { createdAt: at(2) }),
    ];
    const { container } = render(MessageList, {
      props: { messages, newFromId: '2', highlightId: '3' },
      context,
    });
    const divider = screen.getByRole('separator', { name: 'New messages' });
    expect(divider.textContent).toBe('New');
    expect(divider.nextElementSibling?.getAttribute('data-message-id')).toBe('2');
    const highlighted = [...container.querySelectorAll('article.highlighted')].map((r) =>
      r.getAttribute('data-message-id'),
    );
    expect(highlighted).toEqual(['3']);
  });

  it('draws every message it is given and forwards actions with their message', async () => {
    const onaction = vi.fn();
    const messages = Array.from({ length: 12 }, (_, i) =>
      message(String(i + 1), { createdAt: at(i) }),
    );
    const { container } = render(MessageList, {
      props: { messages, onaction, newFromId: 'absent' },
      context,
    });
    expect(container.querySelectorAll('article.row')).toHaveLength(12);
    expect(screen.queryByRole('separator', { name: 'New messages' })).toBeNull();
    const row = container.querySelector('[data-message-id="7"]') as HTMLElement;
    await fireEvent.pointerEnter(row);
    await fireEvent.click(row.querySelector('[aria-label^="React "]') as HTMLElement);
    expect(onaction).toHaveBeenCalledWith(messages[6], 'react', expect.any(String));
  });
});

describe('MessageRow long text', () => {
  it('offers the full message in a dialog with its own display switch when the text overflows', async () => {
    const lines = (el: Element) => (el.textContent ?? '').split('\n').length;
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.classList.contains('bounded') ? lines(this) * 21 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.classList.contains('bounded') ? Math.min(360, lines(this) * 21) : 0;
    });
    const short = await row({ content: 'one\ntwo\nthree' });
    await laidOut();
    expect(screen.queryByText('Read full message')).toBeNull();
    short.unmount();
    const long = await row({
      content: Array.from({ length: 400 }, (_, i) => `line ${i}`).join('\n'),
    });
    // Measured once the layout is done, not while the row is drawn.
    expect(screen.queryByText('Read full message')).toBeNull();
    await laidOut();
    await fireEvent.click(screen.getByText('Read full message'));
    const plain = screen.getByRole('button', { name: 'Plain text' });
    expect(plain.getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(screen.getByRole('button', { name: 'Formatted' }));
    expect(store.preferences.messageDisplay.overrides).toEqual([
      [displayKey('c1', 'm1', false), 'formatted'],
    ]);
    // Edited down to a few lines, it is measured again.
    await long.rerender({ message: message('m1', { content: 'short now' }), onaction: vi.fn() });
    await laidOut();
    expect(screen.queryByText('Read full message')).toBeNull();
    vi.restoreAllMocks();
  });
});
