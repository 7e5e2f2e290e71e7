import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../bridge/fake';
import type { Chat } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { confirmation, failShown, pressAndAnswer, useTestStore } from '../messages/testing';
import { chat } from '../store/fixtures';
import ChatList from './ChatList.svelte';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

useTestStore((made) => {
  ({ fake, store, context } = made);
  fake
    .respond('SetActiveChat', () => null)
    .respond('SetThreadView', () => null)
    .respond('MarkRead', () => null);
});
afterEach(() => vi.useRealTimers());

function show(chats: Chat[] = []) {
  store.chatList.chats = chats;
  const calls = { open: 0, compose: 0 };
  const view = render(ChatList, {
    props: { onopen: () => calls.open++, oncompose: () => calls.compose++ },
    context,
  });
  return { ...view, calls };
}

const list = () => document.querySelector('.scroller') as HTMLElement;

describe('empty list', () => {
  it('shows loading, then the failure with a retry, then the invitation to start', async () => {
    const { calls } = show();
    void store.chatList.loadChats();
    await settle();
    expect(
      screen.getByRole('status', { name: 'Loading…' }).querySelectorAll('.skeleton-row').length,
    ).toBe(7);
    await failShown(fake, 'Chats', "Can't reach Corvamesh. Check your connection");
    await pressAndAnswer(fake, screen.getByRole('button', { name: 'Retry' }), 'Chats', (call) => {
      expect(call.args).toEqual([0]);
      call.resolve({ chats: [], nextOffset: 0 });
    });
    expect(screen.getByText('No conversations yet')).toBeTruthy();
    for (const button of screen.getAllByRole('button', { name: 'New conversation' }))
      await fireEvent.click(button);
    expect(calls.compose).toBe(2);
  });

  it.each([
    ['a search without matches', 'No matches'],
    ['the unread filter with nothing unread', 'You’re all caught up'],
  ])('says so for %s', async (what, text) => {
    show([chat('c1', { title: 'Family' })]);
    if (what.startsWith('a search')) {
      await fireEvent.input(screen.getByRole('searchbox', { name: 'Search conversations' }), {
        target: { value: 'zzz' },
      });
    } else {
      await fireEvent.click(
        within(screen.getByRole('group', { name: 'Filter conversations' })).getByText('Unread'),
      );
    }
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByRole('list', { name: 'Conversations' })).toBeNull();
  });
});

describe('rows', () => {
  it('shows the preview, marks and the capped badge, and opens on click', async () => {
    const { calls } = show([
      chat('c1', {
        title: 'Team',
        preview: 'Hi',
        previewSender: 'Ann',
        unread: 120,
        pinned: true,
        muted: true,
      }),
    ]);
    const row = screen.getByRole('button', { name: /^Team/ });
    expect(row.textContent).toContain('Ann: Hi');
    expect(within(row).getByRole('img', { name: 'Pinned' })).toBeTruthy();
    expect(within(row).getByRole('img', { name: 'Muted' })).toBeTruthy();
    expect(row.querySelector('.badge.quiet')?.textContent).toBe('99+');
    expect(row.classList.contains('unread')).toBe(false);
    await fireEvent.click(row);
    expect(calls.open).toBe(1);
    expect(store.conversation.activeId).toBe('c1');
    expect(row.getAttribute('aria-current')).toBe('true');
  });
});

describe('names chosen by others', () => {
  // An unclosed right-to-left override at the end of a name would reverse
  // what follows it in the same line: each name is drawn in an element of
  // its own that isolates it, and the text after it stays outside.
  it('isolates the title and the preview sender from the text around them', () => {
    show([
      chat('c1', { title: 'Team\u202e', preview: 'see you soon', previewSender: 'Mallory\u202e' }),
    ]);
    const row = screen.getByRole('button', { name: /^Team/ });
    const isolated = (text: string) =>
      [...row.querySelectorAll('*')].find(
        (element) => element.textContent === text && isolates(element),
      );
    expect(isolated('Team\u202e')).toBeTruthy();
    expect(isolated('Mallory\u202e')).toBeTruthy();
    expect(row.querySelector('.preview')?.textContent).toBe('Mallory\u202e: see you soon');
  });
});

/** Whether an element isolates its text from the text around it in the line. */
function isolates(element: Element): boolean {
  return (
    element.tagName === 'BDI' ||
    element.hasAttribute('dir') ||
    getComputedStyle(element).unicodeBidi === 'isolate'
  );
}

describe('paging', () => {
  function scrollTo(remaining: number) {
    const element = list();
    Object.defineProperty(element, 'scrollHeight', { configurable: true, value: 1000 });
    Object.defineProperty(element, 'clientHeight', { configurable: true, value: 400 });
    Object.defineProperty(element, 'scrollTop', { configurable: true, value: 600 - remaining });
    return fireEvent.scroll(element);
  }

  it('asks for the next page within 200 px of the end, and never past the last page', async () => {
    show([chat('c1'), chat('c2')]);
    store.chatList.chatsNext = 30;
    await scrollTo(250);
    expect(fake.of('Chats')).toEqual([]);
    await scrollTo(150);
    await settle();
    expect(fake.next('Chats').args).toEqual([30]);
    fake.next('Chats').resolve({ chats: [chat('c2'), chat('c3')], nextOffset: 0 });
    await settle();
    expect(store.chatList.chats.map((c) => c.id)).toEqual(['c1', 'c2', 'c3']);
    await scrollTo(10);
    expect(fake.of('Chats').length).toBe(1);
  });

  it('offers to retry a failed next page under the rows', async () => {
    show([chat('c1')]);
    store.chatList.chatsNext = 30;
    await scrollTo(0);
    await settle();
    fake.next('Chats').reject('Request timed out. Try again');
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: "Couldn't load more. Retry" }));
    await settle();
    expect(fake.next('Chats').args).toEqual([30]);
  });
});

describe('actions', () => {
  async function menuItem(title: string, name: string) {
    await fireEvent.click(screen.getByRole('button', { name: `More options for ${title}` }));
    const menu = screen.getByRole('menu', { name: 'Conversation actions' });
    return within(menu).getByRole('menuitem', { name });
  }

  it.each([
    [{}, 'Pin to top', 'pin', 'Pinned to the top'],
    [{ pinned: true }, 'Unpin', 'unpin', 'Unpinned'],
    [{}, 'Mute notifications', 'mute', 'Notifications muted'],
    [{ muted: true }, 'Unmute notifications', 'unmute', 'Notifications on'],
  ])('%j: "%s" sends %s and says "%s"', async (fields, label, action, toast) => {
    show([chat('c1', { title: 'Team', ...fields })]);
    await pressAndAnswer(fake, await menuItem('Team', label), 'WorkspaceChatPreference', (call) => {
      expect(call.args).toEqual(['c1', action]);
      call.resolve(null);
    });
    expect(store.shell.toasts.map((t) => [t.text, t.kind])).toEqual([[toast, 'ok']]);
  });

  it('shows a failed preference change as an error toast and keeps the row', async () => {
    show([chat('c1', { title: 'Team' })]);
    await pressAndAnswer(
      fake,
      await menuItem('Team', 'Pin to top'),
      'WorkspaceChatPreference',
      (call) => call.reject('Sign in to continue'),
    );
    expect(store.shell.toasts.map((t) => [t.text, t.kind])).toEqual([
      ['Sign in to continue', 'error'],
    ]);
    expect(store.chatList.chats[0].pinned).toBe(false);
  });

  it('leaving the active conversation closes its panes and leaves nothing selected', async () => {
    show([chat('c1', { title: 'Team' }), chat('c2', { title: 'Other' })]);
    void store.conversation.open('c1');
    store.shell.panel = 'details';
    await fireEvent.click(await menuItem('Team', 'Leave chat…'));
    const dialog = confirmation(fake, 'Leave Team?', 'Leave', 'WorkspaceLeaveChat');
    await dialog.press((call) => call.reject('Something went wrong. Try again'));
    expect(dialog.alert()).toBe('Something went wrong. Try again');
    expect(store.conversation.activeId).toBe('c1');

    await dialog.press((call) => call.resolve(null));
    expect([store.conversation.activeId, store.shell.panel, store.thread.openThread]).toEqual([
      null,
      null,
      null,
    ]);
    expect(store.chatList.chats.map((c) => c.id)).toEqual(['c2']);
    expect(store.shell.toasts.map((t) => t.text)).toEqual(['Left Team']);
    expect(fake.next('Chats').args).toEqual([0]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Chat details" opens the conversation and then shows its details', async () => {
    const { calls } = show([chat('c1', { title: 'Team' })]);
    await fireEvent.click(await menuItem('Team', 'Chat details'));
    await settle();
    expect(calls.open).toBe(1);
    fake.next('Messages').resolve({ messages: [], hasMore: false });
    await settle();
    expect(store.shell.panel).toBe('details');
  });
});
