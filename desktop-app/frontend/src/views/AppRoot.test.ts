import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { FakeBridge, settle } from '../lib/bridge/fake';
import { useTransport } from '../lib/bridge/runtime';
import { AppStore } from '../lib/store/appStore.svelte';
import { chat, profile } from '../lib/store/fixtures';
import { storeKey } from '../lib/shell/storeContext';
import AppRoot from './AppRoot.svelte';
import { preloadOrder } from './parts';

let fake: FakeBridge;
let store: AppStore;

// The parts of their own chunks are in, as they are once the first screen
// has been painted: these cases are about the workspace, not its loading
// (lib/shell/lazy.test.ts).
beforeAll(async () => {
  await Promise.all(preloadOrder.map((part) => part.load()));
});

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
  for (const op of [
    'SetUnreadBadge',
    'SetActiveChat',
    'SetThreadView',
    'MarkRead',
    'SaveSignInAgain',
  ])
    fake.respond(op, () => null);
  fake.respond('SavedAccounts', () => ({ rows: [], next: '', hasMore: false }));
  localStorage.clear();
  store = new AppStore({ hasFocus: () => true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount() {
  return render(AppRoot, { context: new Map([[storeKey, store]]) });
}

async function signedIn(
  chats = [
    chat('c1', { title: 'Team', unread: 3 }),
    chat('c2', { title: 'Family', unread: 120, muted: true }),
  ],
) {
  fake.respond('Restore', () => profile).respond('Chats', () => ({ chats, nextOffset: 0 }));
  mount();
  await settle();
  await screen.findByRole('navigation', { name: 'Main' });
}

/** Presses Ctrl and a key where the whole window hears it, and lets the page answer. */
async function shortcut(key: string) {
  window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, cancelable: true }));
  await settle();
}

/** Opens the quick switcher and takes its first match for the query. */
async function jumpTo(query: string) {
  await shortcut('k');
  const input = screen.getByPlaceholderText('Jump to a conversation…');
  await fireEvent.input(input, { target: { value: query } });
  await fireEvent.keyDown(input, { key: 'Enter' });
}

describe('screens', () => {
  it('shows the splash until restored, then the sign-in screen, then the app', async () => {
    mount();
    expect(screen.getByLabelText('Loading Corvamesh').getAttribute('aria-busy')).toBe('true');
    expect(document.documentElement.getAttribute('data-platform')).toMatch(/^(mac|other)$/);
    await settle();
    fake.next('Restore').resolve(null);
    await settle();
    expect(screen.getByRole('heading', { name: 'Sign in to Corvamesh' })).toBeTruthy();
    fake.respond('Chats', () => ({ chats: [chat('c1', { title: 'Team' })], nextOffset: 0 }));
    await fireEvent.submit(document.querySelector('form') as HTMLFormElement);
    await settle();
    fake.next('SignIn').resolve(profile);
    await settle();
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeTruthy();
    expect(screen.getByRole('button', { name: /^Team/ })).toBeTruthy();
  });

  it('keeps the unread total of unmuted conversations in the title and the badge', async () => {
    await signedIn();
    expect(document.title).toBe('(3) Corvamesh');
    expect(fake.of('SetUnreadBadge').at(-1)?.args).toEqual([3]);
    expect(screen.getByRole('button', { name: 'Chats, 3 unread' })).toBeTruthy();
  });

  it('rebuilds for a new session: dialogs close and the sign-in screen shows the notice', async () => {
    await signedIn();
    await shortcut('n');
    expect(screen.getByRole('dialog', { name: 'New conversation' })).toBeTruthy();
    fake.emit('session:expired');
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Your session ended. Sign in again.')).toBeTruthy();
  });

  it('names a saved account whose sign-in was refused at start-up and fills in its address', async () => {
    fake.respond('Restore', () => null);
    fake.respond('LapsedAccount', () => ({
      userId: '7',
      name: 'Bob',
      identifier: 'bob@example.com',
    }));
    mount();
    await settle();
    expect(
      screen.getByText('Your saved sign-in for Bob has expired. Sign in again to continue.'),
    ).toBeTruthy();
    expect((screen.getByLabelText('Email or username') as HTMLInputElement).value).toBe(
      'bob@example.com',
    );
  });

  it('tells once, while signed in, that the sign-in could not be stored in the keyring', async () => {
    await signedIn();
    fake.emit('session:unsaved');
    await settle();
    expect(screen.getByText(/^Your sign-in could not be stored in the keyring\./)).toBeTruthy();
  });

  it('says the sign-in will not outlast a restart, and asks the keyring again on request', async () => {
    await signedIn();
    fake.emit('session:unsaved');
    await settle();
    expect(screen.getByText(/will not outlast a restart/)).toBeTruthy();
    expect(fake.of('SaveSignInAgain')).toHaveLength(0);
    await fireEvent.click(screen.getByRole('button', { name: 'Try the keyring again' }));
    await settle();
    expect(fake.of('SaveSignInAgain')).toHaveLength(1);
    expect(screen.queryByText(/^Your sign-in could not be stored in the keyring\./)).toBeNull();
  });

  it('follows the theme on the document element', async () => {
    await signedIn();
    store.preferences.setTheme('dark');
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    store.preferences.setTheme('system');
    await settle();
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });
});

describe('window-wide behaviour', () => {
  it('shows the reconnecting banner only after 4 s without the stream', async () => {
    await signedIn();
    vi.useFakeTimers();
    fake.emit('stream:status', true);
    await settle();
    fake.emit('stream:status', false);
    await settle();
    vi.advanceTimersByTime(3900);
    await settle();
    expect(screen.queryByText(/Reconnecting to Corvamesh/)).toBeNull();
    vi.advanceTimersByTime(100);
    await settle();
    const banner = screen.getByText(
      /Reconnecting to Corvamesh… Messages will sync when the connection returns\./,
    );
    expect(banner.getAttribute('role')).toBe('status');
    fake.emit('stream:status', true);
    await settle();
    expect(screen.queryByText(/Reconnecting to Corvamesh/)).toBeNull();
  });

  it('switches views with the keyboard and the rail, and the quick switcher opens a conversation', async () => {
    await signedIn();
    await shortcut(',');
    expect(store.shell.view).toBe('settings');
    expect(screen.getByRole('button', { name: 'Settings' }).getAttribute('aria-current')).toBe(
      'page',
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Chats, 3 unread' }));
    expect(store.shell.view).toBe('chats');

    await jumpTo('fam');
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(store.conversation.activeId).toBe('c2');
  });

  describe('opening a conversation gives the keyboard to its composer', () => {
    const composer = () => screen.queryByPlaceholderText('Message Family');

    it.each([
      [
        'from the list',
        async () => {
          await fireEvent.click(screen.getByRole('button', { name: /^Family/ }));
        },
      ],
      [
        'from the quick switcher',
        async () => {
          await jumpTo('fam');
        },
      ],
      ['from a notification', async () => fake.emit('chat:open', { chatId: 'c2', threadId: '' })],
    ])('%s', async (_name, opening) => {
      await signedIn();
      await opening();
      await settle();
      expect(store.conversation.activeId).toBe('c2');
      expect(document.activeElement).toBe(composer());
    });

    it('but a notification leaves it in the field the user is typing in', async () => {
      await signedIn();
      const search = screen.getByRole('searchbox', { name: 'Search conversations' });
      search.focus();
      fake.emit('chat:open', { chatId: 'c2', threadId: '' });
      await settle();
      expect(store.conversation.activeId).toBe('c2');
      expect(composer()).toBeTruthy();
      expect(document.activeElement).toBe(search);
    });
  });
});
