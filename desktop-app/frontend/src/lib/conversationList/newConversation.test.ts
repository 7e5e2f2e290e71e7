import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import type { Chat, WorkspaceRow } from '../bridge/types';
import { button, failShown } from '../messages/testing';
import { AppStore } from '../store/appStore.svelte';
import { chat, profile } from '../store/fixtures';
import { storeKey } from '../shell/storeContext';
import { row } from '../workspace/testing';
import NewConversationDialog from './NewConversationDialog.svelte';
import {
  NewConversation,
  incompleteAnswer,
  maxMembers,
  searchDelayMs,
} from './newConversation.svelte';

let fake: FakeBridge;
let store: AppStore;
let events: string[];
let compose: NewConversation;

function person(userId: string, title = `Person ${userId}`): WorkspaceRow {
  return row(userId, { title, userId, username: `u${userId}`, read: false });
}

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
  store = new AppStore({ hasFocus: () => true });
  store.session.profile = profile;
  events = [];
  compose = new NewConversation(store, {
    onclose: () => events.push('close'),
    onOpenChat: (opened: Chat) => events.push(`open ${opened.id}`),
  });
});

afterEach(() => {
  cleanup();
  compose.dispose();
  store.stop();
  vi.useRealTimers();
});

describe('people search', () => {
  it('asks once, 250 ms after the last change, with the trimmed query', async () => {
    vi.useFakeTimers();
    compose.setQuery('a');
    vi.advanceTimersByTime(100);
    compose.setQuery(' ada ');
    vi.advanceTimersByTime(searchDelayMs - 1);
    expect(fake.of('WorkspacePeople')).toEqual([]);
    expect(compose.searching).toBe(true);
    vi.advanceTimersByTime(1);
    await settle();
    expect(fake.of('WorkspacePeople').map((call) => call.args)).toEqual([
      ['people', 'ada', '', ''],
    ]);
    fake.next('WorkspacePeople').resolve({ rows: [person('2')], next: '', hasMore: false });
    await settle();
    expect(compose.results.map((row) => row.userId)).toEqual(['2']);
    expect(compose.searching).toBe(false);
  });

  it('sends nothing for a blank query or once the dialog has closed', async () => {
    vi.useFakeTimers();
    compose.setQuery('   ');
    expect(compose.searching).toBe(false);
    compose.setQuery('ada');
    compose.dispose();
    vi.advanceTimersByTime(searchDelayMs * 4);
    await settle();
    expect(fake.of('WorkspacePeople')).toEqual([]);
  });

  it('applies only the newest search', async () => {
    vi.useFakeTimers();
    compose.setQuery('ad');
    vi.advanceTimersByTime(searchDelayMs);
    compose.setQuery('ada');
    vi.advanceTimersByTime(searchDelayMs);
    await settle();
    const [older, newer] = fake.pending('WorkspacePeople');
    newer.resolve({ rows: [person('3')], next: '', hasMore: false });
    await settle();
    older.reject('Request timed out. Try again');
    await settle();
    expect(compose.results.map((row) => row.userId)).toEqual(['3']);
    expect(compose.error).toBe('');
  });
});

describe('members', () => {
  it('picks at most 49 people, in picking order, and creates the group with them', async () => {
    for (let i = 1; i <= maxMembers + 1; i++) compose.toggle(person(String(100 + i)));
    expect(compose.members.length).toBe(maxMembers);
    compose.toggle(person('101'));
    compose.toggle(person('101'));
    compose.groupName = '  Weekend  ';
    compose.description = ' Hikes ';
    void compose.createGroup();
    await settle();
    const [title, description, ids] = fake.next('WorkspaceCreateChat').args as [
      string,
      string,
      string[],
    ];
    expect([title, description]).toEqual(['Weekend', 'Hikes']);
    expect(ids.at(-1)).toBe('101');
    expect(ids.length).toBe(maxMembers);
  });
});

describe('starting a conversation', () => {
  it('reloads the list, closes and then opens the answer', async () => {
    fake.respond('Chats', () => ({ chats: [], nextOffset: 0 }));
    await fake.step(compose.openDirect(person('2')), 'WorkspaceDirect', (call) => {
      expect(call.args).toEqual(['2']);
      call.resolve(chat('d1'));
    });
    expect(events).toEqual(['close', 'open d1']);
    expect(fake.of('Chats').length).toBe(1);
  });

  it('fails an empty answer with its own text', async () => {
    await fake.step(compose.openMemo(), 'WorkspaceSelfChat', (call) => call.resolve(null));
    expect(compose.error).toBe(incompleteAnswer);
    expect(events).toEqual([]);
    expect(compose.busy).toBe(false);
  });

  it('drops an answer that arrives after the session changed', async () => {
    compose.inviteCode = 'ABCDEFGH1234';
    await fake.step(compose.join(), 'DesktopJoinInvite', (call) => {
      store.resetSession();
      call.reject('Enter the exact 12-character chat invitation code');
    });
    expect(compose.error).toBe('');
    expect(events).toEqual([]);
  });
});

describe('NewConversationDialog', () => {
  function show() {
    return render(NewConversationDialog, {
      props: {
        onclose: () => events.push('close'),
        onOpenChat: (opened: Chat) => events.push(`open ${opened.id}`),
      },
      context: new Map([[storeKey, store]]),
    });
  }

  async function search(text: string, rows: WorkspaceRow[]) {
    vi.useFakeTimers();
    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search people' }), {
      target: { value: text },
    });
    vi.advanceTimersByTime(searchDelayMs);
    await settle();
    fake.next('WorkspacePeople').resolve({ rows, next: '', hasMore: false });
    await settle();
    vi.useRealTimers();
  }

  it('disables the signed-in user in a direct search but lets a group pick them', async () => {
    show();
    await search('a', [person(profile.userId, 'Me'), person('2', 'Ann')]);
    const direct = (name: string) =>
      screen.getByRole('button', { name: new RegExp(`^${name}`) }) as HTMLButtonElement;
    expect(direct('Me').disabled).toBe(true);
    expect(direct('Ann').disabled).toBe(false);

    await fireEvent.click(screen.getByRole('tab', { name: 'Group' }));
    await search('a', [person(profile.userId, 'Me')]);
    await fireEvent.input(screen.getByRole('textbox', { name: 'Group name' }), {
      target: { value: 'Us' },
    });
    await fireEvent.click(direct('Me'));
    expect(direct('Me').getAttribute('aria-pressed')).toBe('true');
    expect(
      within(screen.getByRole('list', { name: 'Selected members' })).getByText('Me'),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Create group (2)' })).toBeTruthy();
  });

  it.each([
    ['ABCDEFGH123', true],
    ['ABCDEFGH1234', false],
    ['  ABCDEFGH1234  ', false],
  ])('an invite code of %j leaves "Join conversation" disabled: %s', async (code, disabled) => {
    show();
    await fireEvent.click(screen.getByRole('tab', { name: 'Join with code' }));
    await fireEvent.input(screen.getByRole('textbox', { name: 'Invite code' }), {
      target: { value: code },
    });
    expect(button('Join conversation').disabled).toBe(disabled);
  });

  it('offers the personal memo before any search and says when nobody matches', async () => {
    show();
    expect(screen.getByText('Search for someone to start a conversation.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: /^Personal memo/ }));
    await settle();
    expect(fake.of('WorkspaceSelfChat').length).toBe(1);
    await failShown(fake, 'WorkspaceSelfChat', 'Conversation unavailable');
    await search('  zed ', []);
    expect(screen.getByText('No people match “zed”.')).toBeTruthy();
  });
});
