import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeBridge, settle } from '../bridge/fake';
import type { AppStore } from '../store/appStore.svelte';
import { testStore } from '../messages/testing';
import { chat } from '../store/fixtures';
import { Shell, offlineDelayMs } from './shell.svelte';

let fake: FakeBridge;
let store: AppStore;
let shell: Shell;

beforeEach(() => {
  ({ fake, store } = testStore());
  fake
    .respond('SetActiveChat', () => null)
    .respond('SetThreadView', () => null)
    .respond('MarkRead', () => null);
  shell = new Shell(store, { mac: false });
});

afterEach(() => {
  shell.dispose();
  store.stop();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('offline banner', () => {
  it('shows after 4 s without the stream and hides at once when it returns', () => {
    vi.useFakeTimers();
    shell.updateOffline(false, true);
    vi.advanceTimersByTime(offlineDelayMs - 100);
    expect(shell.offline).toBe(false);
    vi.advanceTimersByTime(100);
    expect(shell.offline).toBe(true);
    shell.updateOffline(true, true);
    expect(shell.offline).toBe(false);
  });

  it('a change before the 4 s cancels the timer', () => {
    vi.useFakeTimers();
    shell.updateOffline(false, true);
    vi.advanceTimersByTime(offlineDelayMs - 1);
    shell.updateOffline(false, false);
    vi.advanceTimersByTime(offlineDelayMs);
    expect(shell.offline).toBe(false);
  });
});

describe('unread title and badge', () => {
  it.each([
    [0, 'Corvamesh'],
    [7, '(7) Corvamesh'],
    [100, '(99+) Corvamesh'],
  ])('%d unread gives the title %j and is handed on unchanged', async (count, title) => {
    shell.reportUnread(count);
    await settle();
    expect(document.title).toBe(title);
    expect(fake.next('SetUnreadBadge').args).toEqual([count]);
  });

  it('muted conversations add nothing to the count', () => {
    store.chatList.chats = [
      chat('a', { unread: 60 }),
      chat('b', { unread: 40 }),
      chat('c', { unread: 9, muted: true }),
    ];
    expect(store.chatList.unreadTotal).toBe(100);
  });
});

describe('showThread', () => {
  it('opens an unlisted conversation, then its thread, then the Chats view', async () => {
    store.shell.view = 'activity';
    const going = shell.showThread('c9', 'm5');
    await settle();
    expect(fake.next('WorkspaceChat').args).toEqual(['c9']);
    fake.next('WorkspaceChat').resolve({ chat: chat('c9', { title: 'Far away' }) });
    await settle();
    expect(store.chatList.chats[0].id).toBe('c9');
    fake.next('Messages').resolve({ messages: [], hasMore: false });
    await settle();
    fake.next('ThreadReplies').resolve({ replies: [], hasMore: false, total: 0, nextCursor: '' });
    await going;
    expect(store.thread.openThread?.parentId).toBe('m5');
    expect(store.shell.view).toBe('chats');
  });

  it('shows a failure as the notice, unless the session changed meanwhile', async () => {
    let going = shell.showThread('c9', 'm5');
    await settle();
    fake.next('WorkspaceChat').reject('Select a conversation');
    await going;
    expect(store.session.notice).toBe('Select a conversation');

    store.session.notice = '';
    going = shell.showThread('c9', 'm5');
    await settle();
    store.resetSession();
    fake.next('WorkspaceChat').reject('Sign in to continue');
    await going;
    expect(store.session.notice).toBe('');
  });
});

describe('topic gate', () => {
  it('asks only while Discover shows and ignores an answer from before a change', async () => {
    let stop = shell.topicGate();
    expect(fake.of('TopicDiscovery')).toEqual([]);
    stop();
    store.shell.view = 'discover';
    stop = shell.topicGate();
    await settle();
    const first = fake.next('TopicDiscovery');
    stop();
    stop = shell.topicGate();
    await settle();
    first.resolve({ enabled: true, cards: [] });
    await settle();
    expect(shell.topicsEnabled).toBe(false);
    fake.next('TopicDiscovery').resolve({ enabled: true, cards: [] });
    await settle();
    expect(shell.topicsEnabled).toBe(true);
    stop();
  });
});

describe('keys', () => {
  function key(init: KeyboardEventInit) {
    const event = new KeyboardEvent('keydown', { cancelable: true, ...init });
    shell.handleKey(event);
    return event.defaultPrevented;
  }

  it('opens the switcher and the new-conversation dialog, and does nothing while a dialog is open', () => {
    expect(key({ key: 'k', ctrlKey: true })).toBe(true);
    expect(shell.switcherOpen).toBe(true);
    document.body.innerHTML = '<dialog open></dialog>';
    expect(key({ key: 'k', ctrlKey: true })).toBe(false);
    expect(key({ key: 'n', ctrlKey: true })).toBe(false);
    expect(shell.switcherOpen).toBe(true);
    expect(shell.composeOpen).toBe(false);
  });

  it('Ctrl+F opens the search pane in place of the thread, and again closes it', async () => {
    store.chatList.chats = [chat('c1')];
    void store.conversation.open('c1');
    await settle();
    void store.thread.openThreadFor('c1', 'm1');
    expect(key({ key: 'f', ctrlKey: true })).toBe(true);
    expect([store.shell.panel, store.thread.openThread]).toEqual(['search', null]);
    key({ key: 'F', ctrlKey: true });
    expect(store.shell.panel).toBe(null);
  });

  it('a change of view closes the preview and forgets the settings section outside settings', () => {
    shell.showPreview('c1', 'm1');
    shell.openFeedLanguages();
    shell.viewChanged(store.shell.view);
    expect([shell.preview, shell.settingsSection]).toEqual([null, 'feedLanguages']);
    store.shell.view = 'saved';
    shell.viewChanged(store.shell.view);
    expect(shell.settingsSection).toBe(null);
  });
});
