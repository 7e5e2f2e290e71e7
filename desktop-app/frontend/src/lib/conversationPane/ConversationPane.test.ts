import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { settle, type FakeBridge } from '../bridge/fake';
import type { Message } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { arrival, chat, message } from '../store/fixtures';
import { largePage, pageSize } from '../store/historyWindow';
import ConversationPane from './ConversationPane.svelte';
import {
  fakeLayout,
  fakeRects,
  rowHeight,
  usePaneStore,
  viewHeight,
  type FakeLayout,
} from './paneTesting';
import { typingText } from './typingLine';
import { selectedText } from '../messages/selectionCopy';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

usePaneStore((made) => ({ fake, store, context } = made));

const at = (i: number) => new Date(Date.UTC(2025, 2, 10, 9, i)).toISOString();
/** Messages with the ids from..to, one minute apart, alternating senders. */
function messages(from: number, to: number, extra: Partial<Message> = {}): Message[] {
  const list: Message[] = [];
  for (let i = from; i <= to; i++)
    list.push(
      message(String(i), {
        createdAt: at(i),
        senderId: String(2 + (i % 2)),
        senderName: i % 2 ? 'Bo' : 'Ann',
        ...extra,
      }),
    );
  return list;
}

const log = () => screen.getByRole('log') as HTMLElement;

/** Opens c1 with the given first page; the scroller has its stand-in layout before the rows arrive. */
async function openWith(first: Message[], hasMore = false, unread = 0): Promise<FakeLayout> {
  store.chatList.chats = [chat('c1', { title: 'Team', unread })];
  render(ConversationPane, { context });
  void store.conversation.open('c1');
  await settle();
  const layout = fakeLayout(log());
  await fake.answer('Messages', { messages: first, hasMore });
  return layout;
}

/** A live message from someone else: the store fetches the newest page again. */
async function arrives(page: Message[]) {
  fake.emit('chat:message', arrival(page.at(-1)?.id ?? ''));
  await settle();
  await fake.answer('Messages', { messages: page, hasMore: false });
}

const jump = () => screen.queryByRole('button', { name: 'Jump to latest' });

describe('ConversationPane layout', () => {
  it('without a conversation asks to pick one, with the platform keys', () => {
    render(ConversationPane, { context });
    expect(screen.getByText('Select a conversation')).toBeTruthy();
    expect(
      screen.getByText(
        /^Pick a chat from the list, or start a new one with (⌘|Ctrl\+)N\. Jump anywhere with (⌘|Ctrl\+)K\.$/,
      ),
    ).toBeTruthy();
    expect(screen.queryByRole('log')).toBeNull();
  });

  it('names the section, marks a muted conversation and toggles the side panels from the header', async () => {
    store.chatList.chats = [chat('c1', { title: 'Team', muted: true })];
    render(ConversationPane, { context });
    void store.conversation.open('c1');
    await settle();
    expect(screen.getByRole('region', { name: 'Conversation with Team' })).toBeTruthy();
    expect(screen.getByText('Muted')).toBeTruthy();
    const search = screen.getByRole('button', { name: 'Search in conversation' });
    expect(search.getAttribute('data-tip')).toMatch(/^Search \((⌘|Ctrl\+)F\)$/);
    await fireEvent.click(search);
    expect(store.shell.panel).toBe('search');
    expect(search.getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(screen.getByRole('button', { name: 'Pinned messages' }));
    expect(store.shell.panel).toBe('pinned');
    expect(search.getAttribute('aria-pressed')).toBe('false');
    await fireEvent.click(screen.getByRole('button', { name: 'Pinned messages' }));
    expect(store.shell.panel).toBeNull();
  });

  it('shows a skeleton while loading, then the introduction once the history is complete', async () => {
    store.chatList.chats = [chat('c1', { title: 'Team' })];
    render(ConversationPane, { context });
    void store.conversation.open('c1');
    await settle();
    expect(document.querySelectorAll('.skeleton-row')).toHaveLength(5);
    expect(screen.getByRole('status').textContent).toBe('Loading…');
    await fake.answer('Messages', { messages: messages(1, 3), hasMore: false });
    expect(document.querySelectorAll('.skeleton-row')).toHaveLength(0);
    expect(screen.getByRole('heading', { name: 'Team', level: 3 })).toBeTruthy();
    expect(screen.getByText('This is the very beginning of your conversation.')).toBeTruthy();
  });

  it.each([
    ['an empty history', null, 'Say hello 👋'],
    ['a failed first load', 'Service unavailable', 'Service unavailable'],
  ])('shows %s', async (_, failure, text) => {
    store.chatList.chats = [chat('c1', { title: 'Team' })];
    render(ConversationPane, { context });
    void store.conversation.open('c1');
    await settle();
    if (failure) fake.next('Messages').reject(failure);
    else fake.next('Messages').resolve({ messages: [], hasMore: false });
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    if (!failure) expect(screen.getByText('Messages you send to Team appear here.')).toBeTruthy();
    else expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('shows who is typing under the composer', async () => {
    await openWith(messages(1, 2));
    fake.emit('chat:typing', {
      chatId: 'c1',
      userId: '3',
      name: '',
      bot: false,
      status: '',
      active: true,
    });
    await settle();
    expect(document.querySelector('.typing')?.textContent).toBe('Bo is typing…');
  });

  // A name or status ending in an unclosed right-to-left override would
  // otherwise draw the line's own words after it backwards.
  it.each([
    [[['Mallory\u202E', '']], ['Mallory\u202E'], 'Mallory\u202E is typing…'],
    [
      [['Helper\u202E', 'reading\u202E']],
      ['Helper\u202E', 'reading\u202E'],
      'Helper\u202E · reading\u202E',
    ],
    [
      [
        ['Mallory\u202E', ''],
        ['Eve\u202E', ''],
      ],
      ['Mallory\u202E', 'Eve\u202E'],
      'Mallory\u202E and Eve\u202E are typing…',
    ],
  ])('isolates each name and status in the typing line: %j', async (typists, isolated, text) => {
    await openWith(messages(1, 2));
    typists.forEach(([name, status], at) =>
      fake.emit('chat:typing', {
        chatId: 'c1',
        userId: `b${at}`,
        name,
        bot: true,
        status,
        active: true,
      }),
    );
    await settle();
    const line = document.querySelector('.typing .who');
    expect(line?.textContent).toBe(text);
    expect([...(line?.querySelectorAll('bdi') ?? [])].map((b) => b.textContent)).toEqual(isolated);
    // No chosen text is left outside an isolate.
    const outside = [...(line?.childNodes ?? [])].filter((n) => n.nodeType === Node.TEXT_NODE);
    expect(outside.map((n) => n.textContent).join('')).not.toContain('\u202E');
  });
});

describe('typing line', () => {
  it.each([
    [[], ''],
    [[{ name: 'Ann', status: '' }], 'Ann is typing…'],
    [[{ name: 'Helper', status: 'searching the web' }], 'Helper · searching the web'],
    [
      [
        { name: 'Ann', status: '' },
        { name: 'Bo', status: '' },
      ],
      'Ann and Bo are typing…',
    ],
    [
      [
        { name: 'Ann', status: '' },
        { name: 'Bo', status: '' },
        { name: 'Cy', status: '' },
      ],
      'Several people are typing…',
    ],
  ])('%j reads %j', (typists, text) => {
    expect(typingText(typists)).toBe(text);
  });
});

describe('ConversationPane scrolling', () => {
  it('opens at the bottom and follows a live message there', async () => {
    const layout = await openWith(messages(1, 10));
    expect(log().scrollTop).toBe(layout.max);
    await arrives(messages(1, 12));
    expect(document.querySelectorAll('article.row')).toHaveLength(12);
    expect(log().scrollTop).toBe(layout.max);
    expect(jump()).toBeNull();
  });

  it('does not move when a live message arrives while scrolled up, and "Jump to latest" returns', async () => {
    const layout = await openWith(messages(1, 14));
    layout.user(130);
    await settle();
    expect(jump()).toBeTruthy();
    await arrives(messages(1, 16));
    expect(log().scrollTop).toBe(130);
    await fireEvent.click(jump() as HTMLElement);
    await settle();
    expect(log().scrollTop).toBe(layout.max);
    layout.event();
    await settle();
    expect(jump()).toBeNull();
  });

  it('never unsticks on a scroll event at the position it set itself', async () => {
    const layout = await openWith(messages(1, 10));
    const own = log().scrollTop;
    // The view grows taller: the position the pane set is now far from the end.
    layout.setViewHeight(200);
    layout.event();
    await settle();
    expect(jump()).toBeNull();
    expect(log().scrollTop).toBe(own);
    await arrives(messages(1, 11));
    expect(log().scrollTop).toBe(layout.max);
  });

  it('turns following on within 59 px of the end and carries the view to the very bottom', async () => {
    const layout = await openWith(messages(1, 12));
    layout.user(layout.max - 60);
    await settle();
    expect(jump()).toBeTruthy();
    layout.user(layout.max - 59);
    await settle();
    expect(jump()).toBeNull();
    expect(log().scrollTop).toBe(layout.max);
  });

  it('asks for the older page a screen ahead of the top once scrolled back, and keeps the rows in view in place', async () => {
    fakeRects(() => screen.queryByRole('log'));
    // 20 rows of 50 px in a 400 px view: long enough not to follow the end near the top.
    const layout = await openWith(messages(11, 30), true);
    layout.user(400);
    await settle();
    expect(fake.pending('Messages')).toHaveLength(0);
    layout.user(399);
    await settle();
    expect(fake.pending('Messages').map((call) => call.args)).toEqual([['c1', 20, pageSize]]);
    expect(screen.getByText('Loading earlier messages…')).toBeTruthy();
    // The ninth row is the one at the top of the view.
    const rowTop = () =>
      document.querySelector('[data-message-id="19"]')?.getBoundingClientRect().top;
    expect(rowTop()).toBe(1);
    await fake.answer('Messages', { messages: messages(1, 10), hasMore: false });
    await settle();
    // Ten older rows came in above, the top ones not mounted (spacers of an
    // estimated height): the same rows stay under the pointer.
    expect(rowTop()).toBe(1);
    expect(log().scrollTop).toBeGreaterThan(399 + 400);
    expect(screen.queryByText('Loading earlier messages…')).toBeNull();
    expect(screen.getByText('This is the very beginning of your conversation.')).toBeTruthy();
  });

  it('going back fast, keeps the top row in place across a page of 100 and the new top rows drawn', async () => {
    vi.spyOn(performance, 'now').mockReturnValue(5000);
    fakeRects(() => screen.queryByRole('log'));
    const layout = await openWith(messages(1001, 1030), true);
    layout.user(300);
    await settle();
    await fake.answer('Messages', { messages: messages(971, 1000), hasMore: true });
    await settle();
    const firstRow = () => document.querySelector('article.row')?.getAttribute('data-message-id');
    const rowTop = (id: string) =>
      document.querySelector(`[data-message-id="${id}"]`)?.getBoundingClientRect().top;
    // Straight to the top: the rows that arrived there are drawn already.
    layout.user(0);
    await settle();
    expect(firstRow()).toBe('971');
    expect(rowTop('971')).toBe(0);
    // Asked again at once: the largest page.
    expect(fake.pending('Messages').map((call) => call.args)).toEqual([['c1', 60, largePage]]);
    await fake.answer('Messages', { messages: messages(871, 970), hasMore: true });
    await settle();
    expect(rowTop('971')).toBe(0);
    expect(log().scrollTop).toBeGreaterThan(100 * rowHeight - viewHeight);
    // And again the new top of the list is drawn, for the reader going on up.
    expect(firstRow()).toBe('871');
    expect(document.querySelectorAll('article.row').length).toBeLessThan(100);
  });

  it('following the bottom of a short history, asks for older rows only at the top', async () => {
    // 10 rows: the bottom is 140 px from the top, within a screen of it.
    const layout = await openWith(messages(11, 20), true);
    layout.event();
    await settle();
    expect(fake.pending('Messages')).toHaveLength(0);
    layout.user(119);
    await settle();
    expect(fake.pending('Messages').map((call) => call.args)).toEqual([['c1', 10, pageSize]]);
  });

  it('offers a retry at the end of the log when older messages fail to load', async () => {
    const layout = await openWith(messages(11, 20), true);
    layout.user(50);
    await settle();
    fake.next('Messages').reject('Service unavailable');
    await settle();
    expect(log().scrollTop).toBe(50);
    await fireEvent.click(screen.getByRole('button', { name: "Couldn't load messages. Retry" }));
    expect(fake.pending('Messages').map((call) => call.args)).toEqual([['c1', 10, pageSize]]);
  });

  /** Opens c1 and fails its first page. */
  async function failedFirstPage() {
    store.chatList.chats = [chat('c1', { title: 'Team' })];
    render(ConversationPane, { context });
    void store.conversation.open('c1');
    await settle();
    fake.next('Messages').reject('Service unavailable');
    await settle();
  }
  const intro = () => screen.queryByText('This is the very beginning of your conversation.');
  const retry = () => screen.queryByRole('button', { name: "Couldn't load messages. Retry" });

  it('loads a failed first page again on the next refresh, and claims no beginning the service did not', async () => {
    await failedFirstPage();
    fake.emit('chat:message', arrival('20'));
    await settle();
    const call = fake.next('Messages');
    expect(call.args).toEqual(['c1', 0, pageSize]);
    call.resolve({ messages: messages(11, 20), hasMore: true });
    await settle();
    expect(document.querySelectorAll('article.row')).toHaveLength(10);
    expect(intro()).toBeNull();
    expect(retry()).toBeNull();
    expect(store.conversation.history).toMatchObject({ hasMore: true, error: '' });
  });

  it('retries a failed first page from the first page, even with a message sent meanwhile', async () => {
    await failedFirstPage();
    const sent = message('21', { mine: true, createdAt: at(21) });
    const sending = store.conversation.send('hi');
    await settle();
    fake.next('Send').resolve(sent);
    await sending;
    await settle();
    expect(document.querySelectorAll('article.row')).toHaveLength(1);
    expect(intro()).toBeNull();
    await fireEvent.click(retry()!);
    expect(fake.pending('Messages').map((pending) => pending.args)).toEqual([['c1', 0, pageSize]]);
    await fake.answer('Messages', { messages: [...messages(1, 20), sent], hasMore: false });
    // The pane mounts only the rows near the view; the history holds them all.
    expect(store.conversation.history?.messages.map((m) => m.id)).toEqual(
      [...messages(1, 20), sent].map((m) => m.id),
    );
    expect(intro()).toBeTruthy();
    expect(retry()).toBeNull();
  });

  it.each([
    ['within the last screen, stays at the bottom', 3, false],
    ['higher up, shows the divider 72 px below the top and stops following', 8, true],
  ])('an unread divider %s', async (_, unread, moved) => {
    fakeRects(() => screen.queryByRole('log'));
    const layout = await openWith(messages(1, 10), false, unread);
    await settle();
    const divider = screen.getByRole('separator', { name: 'New messages' });
    expect(divider.nextElementSibling?.getAttribute('data-message-id')).toBe(String(11 - unread));
    // The divider stands below 10 - unread rows of 50 px.
    const expected = moved ? (10 - unread) * 50 - 72 : layout.max;
    expect(log().scrollTop).toBe(Math.max(0, expected));
    layout.event();
    await arrives(messages(1, 11));
    expect(log().scrollTop).toBe(moved ? Math.max(0, expected) : layout.max);
    expect(!!jump()).toBe(moved);
  });

  it('goes to the bottom after sending, even when scrolled up', async () => {
    const layout = await openWith(messages(1, 10));
    layout.user(20);
    await settle();
    const box = screen.getByRole('textbox', { name: 'Message' });
    await fireEvent.input(box, { target: { value: 'hello' } });
    await fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    const sent = fake.next('Send');
    expect(sent.args).toEqual(['c1', 'hello']);
    sent.resolve(message('11', { createdAt: at(11), mine: true, senderId: '1', content: 'hello' }));
    await settle();
    expect(document.querySelectorAll('article.row')).toHaveLength(11);
    expect(log().scrollTop).toBe(layout.max);
    expect(jump()).toBeNull();
  });

  it('goes to the bottom after sending files, as after a text', async () => {
    fake.respond('Chats', () => ({ chats: [chat('c1', { title: 'Team' })], nextOffset: 0 }));
    const layout = await openWith(messages(1, 10));
    layout.user(20);
    await settle();
    const chooser = document.querySelector('input[type="file"]') as HTMLInputElement;
    const file = new File(['x'], 'notes.txt', { type: 'text/plain' });
    Object.defineProperty(chooser, 'files', { configurable: true, value: [file] });
    await fireEvent.change(chooser);
    await fireEvent.keyDown(screen.getByRole('textbox', { name: 'Message' }), { key: 'Enter' });
    // Reading the file finishes on a timer of its own.
    (await vi.waitFor(() => fake.next('UploadAttachment'))).resolve({
      id: 'f1',
      name: 'notes.txt',
    });
    await settle();
    const sent = fake.next('SendFiles');
    expect(sent.args).toEqual(['c1', '', '', ['f1']]);
    sent.resolve(message('11', { createdAt: at(11), mine: true, senderId: '1', attachments: 1 }));
    await settle();
    expect(document.querySelectorAll('article.row')).toHaveLength(11);
    expect(log().scrollTop).toBe(layout.max);
    expect(jump()).toBeNull();
  });
});

describe('ConversationPane drafts', () => {
  const composerBox = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;

  async function openChat(chatId: string) {
    void store.conversation.open(chatId);
    await settle();
    if (fake.pending('Messages').length > 0)
      await fake.answer('Messages', { messages: messages(1, 2, { chatId }), hasMore: false });
    await settle();
  }

  it.each([
    ['clears the stored draft it came from', '', undefined],
    ['keeps what was typed after sending', ' and more', 'hello and more'],
  ])(
    'a send that finishes after switching conversation %s, and leaves the shown composer alone',
    async (_, typedAfter, kept) => {
      store.chatList.chats = [chat('c1', { title: 'Team' }), chat('c2', { title: 'Ops' })];
      render(ConversationPane, { context });
      await openChat('c1');
      await fireEvent.input(composerBox(), { target: { value: 'hello' } });
      await fireEvent.keyDown(composerBox(), { key: 'Enter' });
      await settle();
      const sending = fake.next('Send');
      expect(sending.args).toEqual(['c1', 'hello']);
      if (typedAfter)
        await fireEvent.input(composerBox(), { target: { value: `hello${typedAfter}` } });
      await openChat('c2');
      await fireEvent.input(composerBox(), { target: { value: 'for ops' } });
      sending.resolve(message('3', { chatId: 'c1', mine: true, content: 'hello' }));
      await settle();
      expect(store.preferences.drafts.get('c1')).toBe(kept);
      expect(composerBox().value).toBe('for ops');
      expect(store.preferences.drafts.get('c2')).toBe('for ops');
      await openChat('c1');
      expect(composerBox().value).toBe(kept ?? '');
      expect(fake.of('Send')).toHaveLength(1);
    },
  );
});

describe('ConversationPane edits', () => {
  const composerBox = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  const staged = () => screen.queryByRole('list', { name: 'Attachments to send' })?.textContent;

  function stage(name: string) {
    const chooser = document.querySelector('input[type="file"]') as HTMLInputElement;
    const file = new File(['x'], name, { type: 'text/plain' });
    Object.defineProperty(chooser, 'files', { configurable: true, value: [file] });
    return fireEvent.change(chooser);
  }

  async function uploaded() {
    (await vi.waitFor(() => fake.next('UploadAttachment'))).resolve({ id: 'f1', name: 'a.txt' });
    await settle();
  }

  /** Opens the edit of message 1 and cancels it, with `meanwhile` run while it is open. */
  async function editAndCancel(meanwhile: () => Promise<void> = async () => {}) {
    store.conversation.act(message('1', { editable: true }), 'edit');
    await settle();
    expect(screen.queryByRole('textbox', { name: 'Message' })).toBeNull();
    await meanwhile();
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
  }

  it('keeps staged files through an edit opened and cancelled', async () => {
    await openWith(messages(1, 3));
    await stage('a.txt');
    await fireEvent.input(composerBox(), { target: { value: 'with a file' } });
    await editAndCancel();
    expect(staged()).toContain('a.txt');
    expect(composerBox().value).toBe('with a file');
  });

  it('keeps a frozen batch frozen, with its warning, through an edit', async () => {
    await openWith(messages(1, 3));
    await stage('a.txt');
    await fireEvent.input(composerBox(), { target: { value: 'maybe sent' } });
    await fireEvent.keyDown(composerBox(), { key: 'Enter' });
    await uploaded();
    fake.next('SendFiles').reject('Connection lost');
    await settle();
    const warning = screen.getByRole('alert').textContent;
    expect(warning).toContain('Delivery is uncertain');
    await editAndCancel();
    expect(screen.getByRole('alert').textContent).toBe(warning);
    expect(screen.getByRole('button', { name: 'Discard this pending batch' })).toBeTruthy();
    expect(staged()).toContain('a.txt');
    await fireEvent.keyDown(composerBox(), { key: 'Enter' });
    await settle();
    expect(fake.of('SendFiles')).toHaveLength(1);
  });

  it('clears the text of a send that finishes while an edit is open', async () => {
    await openWith(messages(1, 3));
    await fireEvent.input(composerBox(), { target: { value: 'on its way' } });
    await fireEvent.keyDown(composerBox(), { key: 'Enter' });
    await settle();
    const sending = fake.next('Send');
    await editAndCancel(async () => {
      sending.resolve(message('4', { createdAt: at(4), mine: true, content: 'on its way' }));
      await settle();
    });
    expect(composerBox().value).toBe('');
    expect(store.preferences.drafts.has('c1')).toBe(false);
  });
});

describe('ConversationPane copying', () => {
  /** The numbers of the messages ("text n") in a copied text, in order. */
  const copied = (text: string) => (text.match(/text \d+/g) ?? []).map((m) => Number(m.slice(5)));

  it.each([
    [
      'from the introduction to the newest row',
      () => {
        const intro = screen.getByText('This is the very beginning of your conversation.');
        const last = [...document.querySelectorAll('article.row .text')].at(-1) as HTMLElement;
        document.getSelection()?.setBaseAndExtent(intro, 0, last, last.childNodes.length);
      },
    ],
    ['of the whole page', () => document.getSelection()?.selectAllChildren(document.body)],
    [
      'from the introduction to below the rows',
      () => {
        const intro = screen.getByText('This is the very beginning of your conversation.');
        const after = screen.getByRole('textbox', { name: 'Message' });
        document.getSelection()?.setBaseAndExtent(intro, 0, after, 0);
      },
    ],
  ])('a selection %s copies every held message between its ends', async (_, select) => {
    await openWith(messages(1, 100));
    await settle();
    expect(document.querySelectorAll('article.row').length).toBeLessThan(100);
    select();
    const text = selectedText();
    expect(copied(text)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    expect(text).toMatch(/^[^]*This is the very beginning of your conversation\.\n/);
    document.getSelection()?.removeAllRanges();
  });
});

describe('ConversationPane file drop', () => {
  function drag(type: string, files: File[] = []) {
    const event = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', { value: { types: ['Files'], files } });
    screen.getByRole('region', { name: 'Conversation with Team' }).dispatchEvent(event);
    return event;
  }

  it('shows the overlay while files are over the pane and hands dropped files to the composer', async () => {
    await openWith(messages(1, 2));
    expect(drag('dragenter').defaultPrevented).toBe(true);
    drag('dragenter');
    drag('dragleave');
    await settle();
    expect(screen.getByText('Drop files to attach')).toBeTruthy();
    expect(screen.getByText('Up to 10 files, 20 MB each')).toBeTruthy();
    drag('dragleave');
    drag('dragleave');
    await settle();
    expect(screen.queryByText('Drop files to attach')).toBeNull();
    drag('dragenter');
    expect(
      drag('drop', [new File(['x'], 'notes.txt', { type: 'text/plain' })]).defaultPrevented,
    ).toBe(true);
    await settle();
    expect(screen.queryByText('Drop files to attach')).toBeNull();
    expect(screen.getByRole('list', { name: 'Attachments to send' }).textContent).toContain(
      'notes.txt',
    );
  });

  it('attaches nothing while a message is being edited, and still hides the overlay', async () => {
    await openWith(messages(1, 2));
    store.edits.editing = { message: message('r1'), parentId: '1' };
    drag('dragenter');
    await settle();
    drag('drop', [new File(['x'], 'notes.txt', { type: 'text/plain' })]);
    await settle();
    expect(screen.queryByText('Drop files to attach')).toBeNull();
    expect(screen.queryByRole('list', { name: 'Attachments to send' })).toBeNull();
  });

  it('ignores drags without files', async () => {
    await openWith(messages(1, 2));
    const event = new Event('dragenter', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', { value: { types: ['text/plain'], files: [] } });
    screen.getByRole('region', { name: 'Conversation with Team' }).dispatchEvent(event);
    await settle();
    expect(event.defaultPrevented).toBe(false);
    expect(screen.queryByText('Drop files to attach')).toBeNull();
  });
});
