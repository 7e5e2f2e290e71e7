import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import { settle, type FakeBridge } from '../bridge/fake';
import type { Message } from '../bridge/types';
import { button } from '../messages/testing';
import type { AppStore } from '../store/appStore.svelte';
import { message } from '../store/fixtures';
import { fakeLayout, useTeamPane, type FakeLayout } from './paneTesting';
import ThreadPanel from './ThreadPanel.svelte';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

useTeamPane((made) => ({ fake, store, context } = made));

const at = (i: number) => new Date(Date.UTC(2025, 2, 10, 9, i)).toISOString();
function replies(from: number, to: number): Message[] {
  const list: Message[] = [];
  for (let i = from; i <= to; i++)
    list.push(
      message(`r${i}`, {
        createdAt: at(i),
        senderId: String(2 + (i % 2)),
        senderName: i % 2 ? 'Bo' : 'Ann',
      }),
    );
  return list;
}
const parent = message('p1', {
  content: 'the question',
  thread: { replies: 2, lastReplyAt: '', botStatus: '' },
});
const log = () => screen.getByRole('log') as HTMLElement;

/** Opens the thread of p1 in c1; the scroller gets its layout before the replies arrive. */
async function openThread(
  page: { replies: Message[]; hasMore?: boolean; total?: number; nextCursor?: string } | null,
): Promise<FakeLayout> {
  render(ThreadPanel, { context });
  void store.thread.openThreadFor('c1', 'p1');
  await settle();
  await fake.answer('Messages', { messages: [parent], hasMore: false });
  const layout = fakeLayout(log());
  if (page)
    await fake.answer('ThreadReplies', { hasMore: false, total: 0, nextCursor: '', ...page });
  return layout;
}

describe('ThreadPanel', () => {
  it('shows the parent, the reply count and the replies, and pages on with "Show more replies"', async () => {
    await openThread({ replies: replies(1, 3), hasMore: true, total: 5, nextCursor: 'k3' });
    expect(screen.getByRole('region', { name: 'Thread' })).toBeTruthy();
    expect(screen.getByText('Team')).toBeTruthy();
    const rows = [...document.querySelectorAll('article.row')].map((row) =>
      row.getAttribute('data-message-id'),
    );
    expect(rows).toEqual(['p1', 'r1', 'r2', 'r3']);
    expect(document.querySelector('.count')?.textContent).toBe('5 replies');
    expect(screen.getByRole('textbox', { name: 'Reply in thread' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Show more replies' }));
    await settle();
    const more = button('Loading…');
    expect(more.disabled).toBe(true);
    expect(fake.next('ThreadRepliesAfter').args).toEqual(['c1', 'p1', 'k3']);
    await fake.answer('ThreadRepliesAfter', {
      replies: replies(4, 5),
      hasMore: false,
      total: 0,
      nextCursor: '',
    });
    expect(document.querySelectorAll('article.row')).toHaveLength(6);
    expect(screen.queryByRole('button', { name: 'Show more replies' })).toBeNull();
  });

  it.each([
    [{ replies: [], total: 0 }, '0 replies', 'No replies yet. Start the thread below.'],
    // The service's count holds, even when it is 0 and says less than is shown.
    [{ replies: replies(1, 1), total: 0 }, '0 replies', null],
    [{ replies: replies(1, 1), total: 1 }, '1 reply', null],
    // Until a page counts them, the parent's count stands.
    [null, '2 replies', null],
  ])('counts the replies of %j', async (page, count, empty) => {
    await openThread(page);
    expect(document.querySelector('.count')?.textContent).toBe(count);
    if (empty) expect(screen.getByText(empty)).toBeTruthy();
  });

  it('offers the failure with a retry of the first page when no reply loaded', async () => {
    await openThread(null);
    expect(screen.getByText('Loading replies…')).toBeTruthy();
    fake.next('ThreadReplies').reject('Service unavailable');
    await settle();
    expect(screen.queryByText('No replies yet. Start the thread below.')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Service unavailable · Retry' }));
    await settle();
    expect(fake.next('ThreadReplies').args).toEqual(['c1', 'p1', 0]);
  });

  it('closes with its button and with Escape, but not while a dialog is open', async () => {
    await openThread({ replies: [] });
    const dialog = document.createElement('dialog');
    dialog.setAttribute('open', '');
    document.body.append(dialog);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    expect(store.thread.openThread).not.toBeNull();
    dialog.remove();
    const handled = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    handled.preventDefault();
    window.dispatchEvent(handled);
    expect(store.thread.openThread).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    expect(store.thread.openThread).toBeNull();
    await settle();
    expect(screen.queryByRole('region', { name: 'Thread' })).toBeNull();

    void store.thread.openThreadFor('c1', 'p1');
    await settle();
    await fake.answer('ThreadReplies', { replies: [], hasMore: false, total: 0, nextCursor: '' });
    await fireEvent.click(screen.getByRole('button', { name: 'Close thread' }));
    expect(store.thread.openThread).toBeNull();
  });

  it('follows a new reply at the bottom, stays put when scrolled up, and only turns following on near the end', async () => {
    const layout = await openThread({ replies: replies(1, 12), total: 12 });
    await settle();
    expect(log().scrollTop).toBe(layout.max);
    const reply = (id: number) => {
      fake.emit('thread:reply', {
        chatId: 'c1',
        parentId: 'p1',
        replyId: `r${id}`,
        count: id,
        deleted: false,
      });
    };
    reply(13);
    await settle();
    await fake.answer('ThreadReply', replies(13, 13)[0]);
    expect(log().scrollTop).toBe(layout.max);

    layout.user(100);
    reply(14);
    await settle();
    await fake.answer('ThreadReply', replies(14, 14)[0]);
    expect(log().scrollTop).toBe(100);

    layout.user(layout.max - 59);
    await settle();
    expect(log().scrollTop).toBe(layout.max - 59);
    reply(15);
    await settle();
    await fake.answer('ThreadReply', replies(15, 15)[0]);
    expect(log().scrollTop).toBe(layout.max);
  });

  it('sends a reply under the parent and keeps its draft under the conversation and parent', async () => {
    await openThread({ replies: [] });
    const box = screen.getByRole('textbox', { name: 'Reply in thread' });
    await fireEvent.input(box, { target: { value: 'me too' } });
    expect(store.preferences.drafts.get('c1:p1')).toBe('me too');
    await fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    expect(fake.next('SendThreadReply').args).toEqual(['c1', 'p1', 'me too']);
  });

  it('keeps the reply composer’s staged files and text through an edit of a reply', async () => {
    await openThread({ replies: replies(1, 2) });
    const chooser = document.querySelector('input[type="file"]') as HTMLInputElement;
    const file = new File(['x'], 'a.txt', { type: 'text/plain' });
    Object.defineProperty(chooser, 'files', { configurable: true, value: [file] });
    await fireEvent.change(chooser);
    const box = screen.getByRole('textbox', { name: 'Reply in thread' });
    await fireEvent.input(box, { target: { value: 'see attached' } });
    store.thread.act({ ...replies(1, 1)[0], editable: true }, 'edit', '', 'p1');
    await settle();
    expect(screen.queryByRole('textbox', { name: 'Reply in thread' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(screen.getByRole('list', { name: 'Attachments to send' }).textContent).toContain(
      'a.txt',
    );
    expect(
      (screen.getByRole('textbox', { name: 'Reply in thread' }) as HTMLTextAreaElement).value,
    ).toBe('see attached');
  });

  it('clears the stored draft of a reply that is delivered after the thread was closed', async () => {
    await openThread({ replies: [] });
    const box = screen.getByRole('textbox', { name: 'Reply in thread' });
    await fireEvent.input(box, { target: { value: 'me too ' } });
    await fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    const sending = fake.next('SendThreadReply');
    store.thread.closeThread();
    await settle();
    sending.resolve(message('r1', { createdAt: at(1), content: 'me too' }));
    await settle();
    expect(store.preferences.drafts.has('c1:p1')).toBe(false);
  });
});
