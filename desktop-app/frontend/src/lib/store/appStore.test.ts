import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import type { ThreadPage } from '../bridge/types';
import {
  AppStore,
  draftSaveDelayMs,
  heldAtMost,
  keyringNotice,
  lapsedNotice,
} from './appStore.svelte';
import { askAhead } from './headStart';
import { largePage, pageSize } from './historyWindow';
import { arrival, chat, message, page, profile } from './fixtures';
import { revisionOf } from './revision';

let fake: FakeBridge;
let store: AppStore;
let focused: boolean;

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
  focused = true;
  localStorage.clear();
  sessionStorage.clear();
  store = new AppStore({ hasFocus: () => focused });
});

afterEach(() => {
  store.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function signedIn(chats = [chat('c1'), chat('c2')]) {
  fake.respond('Restore', () => profile).respond('Chats', () => ({ chats, nextOffset: 0 }));
  await store.start();
  fake.hold('Chats');
}

/** Opens a conversation and answers its first page. */
async function openWith(chatId: string, ids: string[], hasMore = false, extra = {}) {
  const opening = store.conversation.open(chatId);
  await settle();
  fake
    .next('Messages')
    .resolve({ messages: ids.map((id) => message(id, { chatId, ...extra })), hasMore });
  await opening;
}

/** The ways a session ends or changes hands, each with what starts it. */
const sessionChanges: [string, (s: AppStore) => unknown][] = [
  ['sign-out', (s) => s.session.signOut()],
  ['session expiry', () => fake.emit('session:expired')],
  ['account switch', (s) => s.session.switchAccount('7')],
];

const ids = (chatId = 'c1') => store.conversation.histories.get(chatId)?.messages.map((m) => m.id);
const shown = (id: string, chatId = 'c1') =>
  store.conversation.histories.get(chatId)?.messages.find((m) => m.id === id);

function threadPage(replyIds: string[], total = replyIds.length): ThreadPage {
  return {
    replies: replyIds.map((id) => message(id, { createdAt: `2025-03-10T10:00:0${id.slice(-1)}Z` })),
    hasMore: false,
    total,
    nextCursor: '',
  };
}

async function openThread(parentId: string, replyIds: string[]) {
  const opening = store.thread.openThreadFor('c1', parentId);
  await settle();
  fake.next('ThreadReplies').resolve(threadPage(replyIds));
  await opening;
}

describe('start and sign-in', () => {
  /** Switches to account 7, which the backend refuses with the given error. */
  async function failedSwitch(error: string) {
    fake.respond('SwitchAccount', () => {
      throw new Error(error);
    });
    await store.session.switchAccount('7');
    await settle();
  }

  it('subscribes before restoring, then signs in and loads the conversations', async () => {
    await signedIn();
    expect(fake.readyCount).toBe(1);
    expect(fake.calls[0].op).toBe('Restore');
    expect(store.session.ready).toBe(true);
    expect(store.session.profile).toEqual(profile);
    expect(store.chatList.chats.map((c) => c.id)).toEqual(['c1', 'c2']);
  });

  it('shows a failed restore as the notice on the sign-in screen', async () => {
    fake.respond('Restore', () => {
      throw new Error("Can't reach Corvamesh. Check your connection");
    });
    await store.start();
    expect(store.session).toMatchObject({
      ready: true,
      profile: null,
      notice: "Can't reach Corvamesh. Check your connection",
    });
    expect(fake.of('Chats')).toHaveLength(0);
  });

  it('names a refused saved account after a restore or a switch, and forgets it at the next sign-in', async () => {
    const bob = { userId: '7', name: 'Bob', identifier: 'bob@example.com' };
    fake.respond('Restore', () => null).respond('LapsedAccount', () => bob);
    await store.start();
    await settle();
    expect(store.session).toMatchObject({
      ready: true,
      profile: null,
      lapsed: bob,
      notice: lapsedNotice('Bob'),
    });

    fake.respond('Chats', () => ({ chats: [], nextOffset: 0 })).respond('SignIn', () => profile);
    await store.session.signIn('bob@example.com', 'pw');
    expect(store.session).toMatchObject({ lapsed: null, notice: '' });

    await failedSwitch('This saved session expired. Sign in again');
    expect(store.session).toMatchObject({
      ready: true,
      profile: null,
      lapsed: bob,
      notice: lapsedNotice('Bob'),
    });
  });

  it('keeps the failure as the notice when no account lapsed', async () => {
    fake.respond('Restore', () => profile).respond('Chats', () => ({ chats: [], nextOffset: 0 }));
    fake.respond('LapsedAccount', () => null);
    await store.start();
    await failedSwitch("Can't reach Corvamesh. Check your connection");
    expect(store.session).toMatchObject({
      lapsed: null,
      notice: "Can't reach Corvamesh. Check your connection",
    });
  });

  it('shows the keyring notice once signed in, also when it came during the sign-in call', async () => {
    await signedIn();
    fake.emit('session:unsaved');
    expect(store.session.notice).toBe(keyringNotice);

    fake.respond('SignOut', () => null);
    await store.session.signOut();
    store.session.notice = '';
    fake.respond('Chats', () => ({ chats: [], nextOffset: 0 }));
    const signing = store.session.signIn('me', 'pw');
    await settle();
    fake.emit('session:unsaved');
    expect(store.session.notice).toBe('');
    fake.next('SignIn').resolve(profile);
    await signing;
    expect(store.session.notice).toBe(keyringNotice);
  });

  it('forgets a keyring refusal of a session that was left', async () => {
    store.subscribeEvents();
    fake.emit('session:unsaved');
    store.resetSession();
    fake.respond('Chats', () => ({ chats: [], nextOffset: 0 })).respond('SignIn', () => profile);
    await store.session.signIn('me', 'pw');
    expect(store.session.notice).toBe('');
  });

  it('ignores a restore answer that arrives after a sign-in began', async () => {
    const starting = store.start();
    await settle();
    const signing = store.session.signIn('me', 'pw');
    await settle();
    fake.next('Restore').resolve({ ...profile, userId: '99' });
    await starting;
    expect(store.session.profile).toBeNull();
    expect(store.session.ready).toBe(false);
    fake.respond('Chats', () => ({ chats: [], nextOffset: 0 }));
    fake.next('SignIn').resolve(profile);
    await signing;
    expect(store.session.profile).toEqual(profile);
  });

  it('keeps the newest of two sign-ins whatever order they answer in', async () => {
    fake.respond('Chats', () => ({ chats: [chat('mine')], nextOffset: 0 }));
    const first = store.session.signIn('a', 'pw');
    const second = store.session.signIn('b', 'pw');
    await settle();
    const [a, b] = fake.pending('SignIn');
    b.resolve({ ...profile, userId: '2' });
    await second;
    a.resolve({ ...profile, userId: '3' });
    await first;
    expect(store.session.profile?.userId).toBe('2');
    expect(fake.of('Chats')).toHaveLength(1);
  });

  it('passes a sign-in failure to the caller and changes nothing', async () => {
    const key = store.session.sessionKey;
    const signing = store.session.signIn('a', 'wrong');
    await settle();
    fake.next('SignIn').reject('Incorrect email or password');
    await expect(signing).rejects.toThrow('Incorrect email or password');
    expect(store.session.profile).toBeNull();
    expect(store.session.sessionKey).toBe(key + 1);
  });

  it('cancels a pending Google sign-in when another account is added', async () => {
    await signedIn();
    const google = store.session.signInWithGoogle();
    await settle();
    fake.respond('BeginAccountSignIn', () => null);
    const adding = store.session.beginAccountSignIn();
    await settle();
    const call = fake.next('SignInWithGoogle');
    expect(call.cancelled).toBe(true);
    call.reject('Google sign-in was cancelled');
    await expect(google).rejects.toThrow('Google sign-in was cancelled');
    await adding;
    expect(store.session).toMatchObject({ ready: true, profile: null });
  });
});

describe('the answers the page asked for ahead', () => {
  /** Answers every Chats call with a page of its own: c1, then c1 and c2, and so on. */
  function numberedPages() {
    let pages = 0;
    fake.respond('Chats', () => ({
      chats: Array.from({ length: ++pages }, (_, i) => chat(`c${i + 1}`)),
      nextOffset: 0,
    }));
  }

  it('restores and lists from them, asking nothing twice, and hands them out once', async () => {
    fake.respond('Restore', () => profile);
    numberedPages();
    askAhead();
    await settle();
    expect(fake.calls.map((c) => [c.op, c.args])).toEqual([
      ['Restore', []],
      ['Chats', [0]],
    ]);
    await store.start();
    expect(fake.calls.map((c) => c.op)).toEqual(['Restore', 'Chats']);
    expect(store.session).toMatchObject({ ready: true, profile });
    expect(store.chatList.chats.map((c) => c.id)).toEqual(['c1']);

    const later = new AppStore();
    await later.start();
    later.stop();
    expect(fake.calls.map((c) => c.op)).toEqual(['Restore', 'Chats', 'Restore', 'Chats']);
  });

  it.each([
    ['no saved session', () => null, ''],
    [
      'a failed restore',
      () => {
        throw new Error("Can't reach Corvamesh");
      },
      "Can't reach Corvamesh",
    ],
  ])('with %s, asks for no list until a sign-in asks for its own', async (_, restore, notice) => {
    fake.respond('Restore', restore).respond('LapsedAccount', () => null);
    numberedPages();
    askAhead();
    await store.start();
    await settle();
    expect(store.session).toMatchObject({ ready: true, profile: null, notice });
    expect(fake.of('Chats')).toHaveLength(0);

    fake.respond('SignIn', () => profile);
    await store.session.signIn('me', 'pw');
    expect(fake.of('Chats')).toHaveLength(1);
    expect(store.chatList.chats.map((c) => c.id)).toEqual(['c1']);
  });

  it.each([
    ['a message', 'chat:message', arrival('m1'), ['c1', 'c2']],
    ['a deletion', 'chat:message-deleted', { chatId: 'c1', messageId: 'm1' }, ['c1', 'c2']],
    ['the stream going down', 'stream:status', false, ['c1']],
    [
      'typing',
      'chat:typing',
      { chatId: 'c1', userId: '2', name: 'Ann', bot: false, active: true, status: '' },
      ['c1'],
    ],
  ] as const)(
    'after %s among the events held back until the page was ready, asks again only if it may change the list',
    async (_, name, payload, listed) => {
      fake.respond('Restore', () => profile);
      numberedPages();
      askAhead();
      const release = fake.holdReady();
      await store.start();
      fake.emit(name, payload);
      release();
      await settle();
      expect(store.chatList.chats.map((c) => c.id).sort()).toEqual(listed);
      expect(fake.of('Chats')).toHaveLength(listed.length);
    },
  );

  it('asks again after a list page asked ahead that is still on its way', async () => {
    fake.respond('Restore', () => profile);
    askAhead();
    const release = fake.holdReady();
    const starting = store.start();
    await settle();
    fake.emit('chat:message', arrival('m1'));
    release();
    await settle();
    fake.next('Chats').resolve({ chats: [chat('c1')], nextOffset: 0 });
    await starting;
    await settle();
    fake.next('Chats').resolve({ chats: [chat('c1'), chat('c2')], nextOffset: 0 });
    await settle();
    expect(store.chatList.chats.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(fake.of('Chats')).toHaveLength(2);
  });
});

describe('answers from before a change of session', () => {
  it.each(sessionChanges)('are dropped after a %s', async (_, change) => {
    await signedIn();
    fake.respond('SignOut', () => null);
    void store.chatList.loadChats();
    const opening = store.conversation.open('c1');
    await settle();
    const before = store.session.sessionKey;
    void change(store);
    await settle();
    expect(store.session.sessionKey).toBeGreaterThan(before);
    fake.next('Chats').resolve({ chats: [chat('old')], nextOffset: 30 });
    fake.next('Messages').resolve(page(['1', '2']));
    await opening;
    await settle();
    expect(store.chatList.chats.some((c) => c.id === 'old')).toBe(false);
    expect(store.conversation.histories.size).toBe(0);
    expect(store.conversation.activeId).toBeNull();
    expect(fake.of('MarkRead')).toHaveLength(0);
  });

  it.each(sessionChanges)(
    'a thread reply sent before a %s counts nowhere after it',
    async (_, change) => {
      await signedIn();
      fake.respond('SignOut', () => null);
      const counted = { thread: { replies: 2, lastReplyAt: '', botStatus: '' } };
      await openWith('c1', ['5'], false, counted);
      await openThread('5', ['51', '52']);
      const sending = store.thread.sendReply('hi');
      await settle();
      void change(store);
      await settle();
      // The new session asks for the conversation before the old reply answers.
      const reopening = store.conversation.open('c1');
      await settle();
      fake.next('SendThreadReply').resolve(message('53', { mine: true }));
      await sending;
      fake.next('Messages').resolve(page(['5'], false, counted));
      await reopening;
      expect(shown('5')?.thread?.replies).toBe(2);
    },
  );

  it('shows "Your session ended. Sign in again." after expiry', async () => {
    await signedIn();
    fake.emit('session:expired');
    expect(store.session).toMatchObject({
      profile: null,
      ready: true,
      notice: 'Your session ended. Sign in again.',
    });
    expect(store.chatList.chats).toEqual([]);
  });

  it('keeps the splash through an account switch until the first conversations arrive', async () => {
    await signedIn();
    const switching = store.session.switchAccount('7');
    await settle();
    expect(store.session.ready).toBe(false);
    fake.next('SwitchAccount').resolve({ ...profile, userId: '7' });
    await settle();
    expect(store.session.ready).toBe(false);
    fake.next('Chats').resolve({ chats: [chat('theirs')], nextOffset: 0 });
    await switching;
    expect(store.session).toMatchObject({ ready: true, profile: { userId: '7' } });
    expect(store.chatList.chats.map((c) => c.id)).toEqual(['theirs']);
  });
});

describe('history guards', () => {
  it('a late older answer never overwrites a newer revision or a newer answer', async () => {
    await signedIn();
    await openWith('c1', ['1', '2']);
    void store.conversation.refreshLatest('c1');
    void store.conversation.refreshLatest('c1');
    await settle();
    const [older, newer] = fake.pending('Messages');
    newer.resolve({
      messages: [message('2', { editRevision: '4', content: 'v4' })],
      hasMore: false,
    });
    await settle();
    older.resolve({
      messages: [
        message('2', { editRevision: '4', content: 'stale' }),
        message('1', { content: 'late' }),
      ],
      hasMore: false,
    });
    await settle();
    expect(shown('2')?.content).toBe('v4');
    expect(shown('1')?.content).toBe('late');

    // A change notice whose answer carries an older revision keeps the shown one…
    fake.emit('chat:changed', { chatId: 'c1', messageId: '2', parentId: '' });
    await settle();
    fake.next('Message').resolve(message('2', { editRevision: '3', content: 'v3' }));
    await settle();
    expect(shown('2')?.content).toBe('v4');
    // …and an equal one is applied.
    fake.emit('chat:changed', { chatId: 'c1', messageId: '2', parentId: '' });
    await settle();
    fake.next('Message').resolve(message('2', { editRevision: '4', content: 'v4 reactions' }));
    await settle();
    expect(shown('2')?.content).toBe('v4 reactions');
  });

  it('compares revisions as numbers, not as text', async () => {
    await signedIn();
    await openWith('c1', ['1'], false, { editRevision: '10', content: 'ten' });
    void store.conversation.refreshLatest('c1');
    await settle();
    fake.next('Messages').resolve({
      messages: [message('1', { editRevision: '9', content: 'nine' })],
      hasMore: false,
    });
    await settle();
    expect(shown('1')?.content).toBe('ten');
  });

  it('the parent of a thread whose history is not held keeps its newer revision', async () => {
    await signedIn();
    await openWith('c1', ['1', '2'], false, { editRevision: '3', content: 'v3' });
    await openThread('2', ['21']);
    store.conversation.histories.delete('c1');
    const parent = store.thread.openThread!.parent!;
    // The edit is saved, and while its answer is on the way a change notice brings revision 5.
    store.edits.beginEdit({ ...parent, editable: true }, '');
    const saving = store.edits.saveEdit(store.edits.editing!, 'v4', '3');
    await settle();
    fake.emit('chat:changed', { chatId: 'c1', messageId: '2', parentId: '' });
    await settle();
    fake.next('Message').resolve(message('2', { chatId: 'c1', editRevision: '5', content: 'v5' }));
    await settle();
    expect(store.thread.openThread?.parent?.content).toBe('v5');
    fake
      .next('EditMessage')
      .resolve(message('2', { chatId: 'c1', editRevision: '4', content: 'v4' }));
    await saving;
    expect(store.thread.openThread?.parent?.content).toBe('v5');
    expect(store.edits.editing).toBeNull();
  });

  it.each([
    ['message', 'answered alone', false],
    ['reply', 'answered alone', false],
    ['message', 'after a newer copy', true],
    ['reply', 'after a newer copy', true],
  ] as const)('the saved edit of a %s lands where it is shown, %s', async (kind, _, newerFirst) => {
    await signedIn();
    await openWith('c1', ['1', '2'], false, { editRevision: '3', content: 'v3' });
    await openThread('2', ['21']);
    const [id, parentId] = kind === 'message' ? ['2', ''] : ['21', '2'];
    const copy = () =>
      kind === 'message'
        ? shown('2')
        : store.thread.openThread?.replies.find((reply) => reply.id === '21');
    const base = revisionOf(copy());
    store.edits.beginEdit({ ...copy()!, editable: true }, parentId);
    const saving = store.edits.saveEdit(store.edits.editing!, 'edited', base);
    await settle();
    const answered = String(Number(base) + 1);
    if (newerFirst) {
      fake.emit('chat:changed', { chatId: 'c1', messageId: id, parentId });
      await settle();
      fake
        .next(kind === 'message' ? 'Message' : 'ThreadReply')
        .resolve(message(id, { editRevision: String(Number(base) + 2), content: 'newer' }));
      await settle();
    }
    fake.next('EditMessage').resolve(message(id, { editRevision: answered, content: 'edited' }));
    await saving;
    expect(copy()?.content).toBe(newerFirst ? 'newer' : 'edited');
    expect(store.edits.editing).toBeNull();
    // The other place keeps its own copy: a reply's answer is no message of the history.
    expect(ids()).toEqual(['1', '2']);
    if (kind === 'reply') expect(shown('2')?.content).toBe('v3');
    else
      expect(store.thread.openThread?.replies.map((reply) => reply.content)).toEqual(['text 21']);
    expect(fake.pending('Chats')).toHaveLength(1);
  });

  it('a deleted message never comes back', async () => {
    await signedIn();
    await openWith('c1', ['1', '2', '3']);
    void store.conversation.refreshLatest('c1');
    await settle();
    fake.emit('chat:message-deleted', { chatId: 'c1', messageId: '2' });
    expect(ids()).toEqual(['1', '3']);
    fake.next('Messages').resolve(page(['1', '2', '3']));
    await settle();
    expect(ids()).toEqual(['1', '3']);
    fake.emit('chat:changed', { chatId: 'c1', messageId: '2', parentId: '' });
    await settle();
    expect(fake.pending('Message')).toHaveLength(0);
  });

  it('keeps a thread open on a deleted placeholder, but closes it when the user deletes the parent', async () => {
    await signedIn();
    await openWith('c1', ['1', '2', '3'], false, {
      thread: { replies: 1, lastReplyAt: '', botStatus: '' },
    });
    await openThread('3', ['31']);
    fake.emit('chat:message-deleted', { chatId: 'c1', messageId: '3' });
    expect(store.thread.openThread?.parent).toMatchObject({
      id: '3',
      deleted: true,
      content: '',
      thread: null,
    });
    await openThread('2', ['21']);
    fake.respond('MessageAction', () => null);
    await store.conversation.act(shown('2')!, 'delete');
    expect(store.thread.openThread).toBeNull();
    expect(ids()).toEqual(['1']);
  });
});

describe('a history scrolled far back', () => {
  const range = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => String(from + i));
  const newest = () => fake.pending('Messages').at(-1) as ReturnType<FakeBridge['next']>;

  /** c1 of 30,000 messages (ids 1..30000), with its 630 newest loaded: the newest 30 let go again. */
  async function farBack() {
    await signedIn();
    await openWith('c1', range(29971, 30), true);
    for (let from = 29941; from >= 29371; from -= 30) {
      const more = store.conversation.loadMessages('c1', true);
      await settle();
      newest().resolve(page(range(from, 30), true));
      await more;
    }
  }

  it('holds at most 600 messages, letting go of the newest, and pages on by the full count', async () => {
    await farBack();
    expect(ids()).toEqual(range(29371, heldAtMost));
    expect(store.conversation.history?.skipped).toBe(30);
    void store.conversation.loadMessages('c1', true);
    await settle();
    // Pages asked for in quick succession: the largest page.
    expect(newest().args).toEqual(['c1', 630, largePage]);
  });

  it('asks for the largest page while older pages follow each other within a second, within what it holds', async () => {
    let now = 10_000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    await signedIn();
    await openWith('c1', range(29971, 30), true);
    // Each step: ms after the last older page arrived, the rows asked for
    // (what the service then lists), and what is held after it.
    const steps: [number, number, number, number][] = [
      [0, pageSize, 29941, 60], // the first older page: no pace yet
      [400, largePage, 29841, 160],
      [999, largePage, 29741, 260],
      [1000, pageSize, 29711, 290], // a pause: back to the usual page
      [0, largePage, 29611, 390],
      [0, largePage, 29511, 490],
      [0, largePage, 29411, 590],
      [0, largePage, 29311, heldAtMost], // at the cap: the newest 90 let go of
    ];
    for (const [after, count, from, held] of steps) {
      now += after;
      const more = store.conversation.loadMessages('c1', true);
      await settle();
      const call = newest();
      expect(call.args[2]).toBe(count);
      call.resolve(page(range(from, count), true));
      await more;
      expect(ids()).toHaveLength(held);
      expect(ids()?.[0]).toBe(String(from));
    }
    expect(store.conversation.history?.skipped).toBe(90);
    // The next older page starts past the held rows and those let go of.
    void store.conversation.loadMessages('c1', true);
    await settle();
    expect(newest().args).toEqual(['c1', 690, largePage]);
  });

  it('takes no newest page and sends no read mark while the newest rows are let go of', async () => {
    await farBack();
    const marks = fake.of('MarkRead').length;
    fake.emit('chat:message', arrival('30001'));
    await settle();
    expect(fake.pending('Messages')).toHaveLength(0);
    store.markActiveRead();
    expect(fake.of('MarkRead')).toHaveLength(marks);
  });

  it.each([
    [
      'overlapping the held rows by one: merged, the oldest let go',
      range(29970, 30),
      ['c1', 1, pageSize],
      29400,
      1,
    ],
    [
      'all newer (more arrived meanwhile): nothing merged, the next page lies further back',
      range(29975, 30),
      ['c1', 1, pageSize],
      29371,
      59,
    ],
    [
      'nothing newer (some were deleted): nothing merged, the held rows are nearer the end',
      range(29900, 30),
      ['c1', 1, pageSize],
      29371,
      1,
    ],
  ])('loads the newer page %s', async (_, answer, asked, oldest, skipped) => {
    await farBack();
    void store.conversation.loadNewer('c1');
    await settle();
    const call = newest();
    expect(call.args).toEqual(asked);
    call.resolve(page(answer, true));
    await settle();
    expect(ids()?.[0]).toBe(String(oldest));
    expect(ids()).toHaveLength(heldAtMost);
    expect(store.conversation.history?.skipped).toBe(skipped);
  });

  /** The newest page is held again in each of these ways; the newest id it brings. */
  const backAtNewest: [string, () => Promise<void>, string][] = [
    [
      'loadNewer reaching the newest page',
      async () => {
        void store.conversation.loadNewer('c1');
        await settle();
        newest().resolve(page(range(29970, 30), true));
        await settle();
        void store.conversation.loadNewer('c1');
        await settle();
        newest().resolve(page(range(29971, 30), true));
        await settle();
      },
      '30000',
    ],
    [
      'loadLatest ("Jump to latest")',
      async () => {
        void store.conversation.loadLatest('c1');
        await settle();
        newest().resolve(page(range(29971, 30), true));
        await settle();
      },
      '30000',
    ],
    [
      'sending',
      async () => {
        const sending = store.conversation.send('hi');
        await settle();
        fake.next('Send').resolve(message('30001', { mine: true }));
        await settle();
        newest().resolve(page(range(29972, 30), true));
        await sending;
      },
      '30001',
    ],
    [
      'sending files',
      async () => {
        const sending = store.conversation.sendFiles('', ['f1']);
        await settle();
        fake.next('SendFiles').resolve(message('30001', { mine: true, attachments: 1 }));
        await settle();
        newest().resolve(page(range(29972, 30), true));
        await sending;
      },
      '30001',
    ],
  ];

  it.each(backAtNewest)(
    'marks the conversation read once the newest page is held again: %s',
    async (_, reach, newestId) => {
      await farBack();
      const before = fake.of('MarkRead').length;
      await reach();
      expect(store.conversation.history?.skipped).toBe(0);
      expect(
        fake
          .of('MarkRead')
          .slice(before)
          .map((call) => call.args),
      ).toEqual([['c1', newestId]]);
    },
  );

  it.each(backAtNewest)(
    'sends no read mark while the view is hidden, and sends it on return: %s',
    async (_, reach, newestId) => {
      await farBack();
      store.setConversationVisible(false);
      const before = fake.of('MarkRead').length;
      await reach();
      expect(fake.of('MarkRead')).toHaveLength(before);
      store.setConversationVisible(true);
      expect(
        fake
          .of('MarkRead')
          .slice(before)
          .map((call) => call.args),
      ).toEqual([['c1', newestId]]);
    },
  );

  it('keeps a message that arrives meanwhile unread, in the list as at the service, until the newest page shows', async () => {
    await farBack();
    const unread = () => store.chatList.chats.find((c) => c.id === 'c1')?.unread;
    const marks = () => fake.of('MarkRead').filter((call) => call.args[0] === 'c1');
    const before = marks().length;
    fake.emit('chat:message', arrival('30001'));
    await settle();
    store.markActiveRead();
    expect(unread()).toBe(1);
    expect(marks()).toHaveLength(before);
    void store.conversation.loadLatest('c1');
    await settle();
    newest().resolve(page(range(29972, 30), true));
    await settle();
    expect(unread()).toBe(0);
    expect(
      marks()
        .slice(before)
        .map((call) => call.args),
    ).toEqual([['c1', '30001']]);
  });

  it('left scrolled far back, stays unread in the list as at the service', async () => {
    await farBack();
    const marks = fake.of('MarkRead').filter((call) => call.args[0] === 'c1').length;
    fake.emit('chat:message', arrival('30001'));
    await settle();
    await openWith('c2', ['1']);
    expect(store.chatList.chats.find((c) => c.id === 'c1')?.unread).toBe(1);
    expect(fake.of('MarkRead').filter((call) => call.args[0] === 'c1')).toHaveLength(marks);
  });

  it('an older page answered after leaving leaves the newest rows held, and the next opening places the divider', async () => {
    await signedIn([chat('c1'), chat('c2')]);
    await openWith('c1', range(29971, 30), true);
    // 600 held: one page more would let go of the newest.
    for (let from = 29941; from >= 29401; from -= 30) {
      const more = store.conversation.loadMessages('c1', true);
      await settle();
      newest().resolve(page(range(from, 30), true));
      await more;
    }
    expect(ids()).toHaveLength(heldAtMost);
    void store.conversation.loadMessages('c1', true);
    await settle();
    const late = newest();
    const leaving = store.conversation.open('c2');
    await settle();
    newest().resolve(page(['1'], false, { chatId: 'c2' }));
    await leaving;
    late.resolve(page(range(29371, 30), true));
    await settle();
    expect(store.conversation.histories.get('c1')?.skipped).toBe(0);
    expect(ids()?.at(-1)).toBe('30000');
    // Two arrive while c1 is closed; reopening it places the divider before them.
    store.chatList.chats = store.chatList.chats.map((c) =>
      c.id === 'c1' ? { ...c, unread: 2 } : c,
    );
    void store.conversation.open('c1');
    await settle();
    newest().resolve(page(range(29973, 30), true));
    await settle();
    expect(ids()?.at(-1)).toBe('30002');
    expect(store.conversation.unreadFrom.get('c1')).toBe('30001');
  });

  it('joins the held rows to what the service lists when they are older than all of it', async () => {
    await farBack();
    // The held rows are gone from the service, which now lists 22 newer messages only.
    const listed = range(29980, 22).reverse();
    fake.respond('Messages', (_chatId: string, offset: number) => ({
      messages: listed
        .slice(offset, offset + 30)
        .reverse()
        .map((id) => message(id)),
      hasMore: offset + 30 < listed.length,
    }));
    const asked: number[] = [];
    for (let i = 0; i < 5 && store.conversation.history?.skipped; i++) {
      await store.conversation.loadNewer('c1');
      asked.push(fake.of('Messages').at(-1)?.args[1] as number);
    }
    expect(asked).toEqual([1, 0]);
    expect(store.conversation.history?.skipped).toBe(0);
    expect(ids()?.slice(-23)).toEqual(['29970', ...range(29980, 22)]);
  });

  it('starts again from the newest page on request, and is dropped when left', async () => {
    await farBack();
    const record = store.conversation.history;
    void store.conversation.loadLatest('c1');
    await settle();
    newest().resolve(page(range(29975, 30), true));
    await settle();
    expect(store.conversation.history).not.toBe(record);
    expect(ids()).toEqual(range(29975, 30));
    expect(store.conversation.history?.skipped).toBe(0);
    await farBack();
    await openWith('c2', ['1']);
    expect(store.conversation.histories.has('c1')).toBe(false);
  });
});

describe('reopening a conversation', () => {
  it('marks read the newest message once the refresh has merged it', async () => {
    await signedIn();
    await openWith('c1', ['1', '2']);
    await openWith('c2', ['8']);
    const reopening = store.conversation.open('c1');
    await reopening;
    fake.next('Messages').resolve(page(['2', '3', '4']));
    await settle();
    const marks = fake
      .of('MarkRead')
      .filter((c) => c.args[0] === 'c1')
      .map((c) => c.args[1]);
    expect(marks).toEqual(['2', '2', '4']);
  });

  it('sends no read mark while the window has no focus', async () => {
    await signedIn();
    focused = false;
    await openWith('c1', ['1', '2']);
    await openWith('c2', ['8']);
    await store.conversation.open('c1');
    fake.next('Messages').resolve(page(['3']));
    await settle();
    expect(fake.of('MarkRead')).toHaveLength(0);
  });

  it('starts the history again from a fresh page that shares nothing with it', async () => {
    await signedIn();
    const old = Array.from({ length: 30 }, (_, i) => String(41 + i));
    const fresh = Array.from({ length: 30 }, (_, i) => String(101 + i));
    await openWith('c1', old, true);
    await openWith('c2', ['8']);
    await store.conversation.open('c1');
    fake.next('Messages').resolve({ messages: fresh.map((id) => message(id)), hasMore: true });
    await settle();
    expect(ids()).toEqual(fresh);
    expect(store.conversation.history?.hasMore).toBe(true);
    const more = store.conversation.loadMessages('c1', true);
    await settle();
    const call = fake.next('Messages');
    expect(call.args).toEqual(['c1', 30, pageSize]);
    call.resolve(
      page(
        Array.from({ length: 30 }, (_, i) => String(71 + i)),
        true,
      ),
    );
    await more;
    expect(ids()).toEqual([...Array.from({ length: 30 }, (_, i) => String(71 + i)), ...fresh]);
  });

  it('keeps the newest rows of histories not on screen, and the two left last whole while short', async () => {
    await signedIn([chat('c1'), chat('c2'), chat('c3'), chat('c4')]);
    const range = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => String(from + i));
    const newest = () => fake.pending('Messages').at(-1) as ReturnType<FakeBridge['next']>;
    const openLast = async (chatId: string, rows: string[], hasMore = false) => {
      const opening = store.conversation.open(chatId);
      await settle();
      newest().resolve({ messages: rows.map((id) => message(id, { chatId })), hasMore });
      await opening;
    };
    await openWith('c1', range(1000, 2001), true);
    await openWith('c2', range(5000, 150), true);
    // A page still on its way for c2 when it is cut must not land in the cut history.
    void store.conversation.loadMessages('c2', true);
    await settle();
    const late = fake.next('Messages');
    // c1 is too long to stay whole even as the last one left; c2 is short enough.
    await openLast('c3', range(7000, 150));
    expect(ids('c1')).toEqual(range(2901, 100));
    expect(store.conversation.histories.get('c1')?.hasMore).toBe(true);
    expect(ids('c2')).toHaveLength(150);
    await openLast('c4', ['9000']);
    expect(ids('c2')).toHaveLength(150);
    expect(ids('c3')).toHaveLength(150);
    // A third conversation left pushes c2 out of the two kept whole.
    await store.conversation.open('c1');
    expect(ids('c2')).toEqual(range(5050, 100));
    late.resolve({
      messages: range(4900, 30).map((id) => message(id, { chatId: 'c2' })),
      hasMore: true,
    });
    await settle();
    expect(ids('c2')).toEqual(range(5050, 100));
    // Reopened, a cut history shows its newest rows at once and pages on from them.
    expect(ids('c1')).toEqual(range(2901, 100));
    newest().resolve(page(range(2971, 30), true));
    await settle();
    void store.conversation.loadMessages('c1', true);
    await settle();
    expect(newest().args).toEqual(['c1', 100, pageSize]);
  });

  it('merges a fresh page that overlaps what is held', async () => {
    await signedIn();
    await openWith('c1', ['5', '6'], true);
    void store.conversation.refreshLatest('c1');
    await settle();
    fake.next('Messages').resolve(page(['6', '7'], true));
    await settle();
    expect(ids()).toEqual(['5', '6', '7']);
  });

  it('places the "New" divider before the oldest unread message', async () => {
    await signedIn([chat('c1', { unread: 5 }), chat('c2', { unread: 0 })]);
    const opening = store.conversation.open('c1');
    await settle();
    fake.next('Messages').resolve({
      messages: ['1', '2', '3', '4', '5', '6', '7', '8'].map((id) =>
        message(id, { system: id === '7' }),
      ),
      hasMore: false,
    });
    await opening;
    expect(store.conversation.unreadFrom.get('c1')).toBe('3');
    await openWith('c2', ['9']);
    expect(store.conversation.unreadFrom.has('c2')).toBe(false);
  });
});

describe('thread reply counts', () => {
  async function threadWithTwoReplies() {
    await signedIn();
    await openWith('c1', ['5'], false, { thread: { replies: 2, lastReplyAt: '', botStatus: '' } });
    await openThread('5', ['51', '52']);
    const sending = store.thread.sendReply('hi');
    await settle();
    return { sending };
  }
  const notice = {
    chatId: 'c1',
    parentId: '5',
    replyId: '53',
    deleted: false,
    count: 3,
    senderName: 'Me',
    preview: 'hi',
    mine: true,
  };
  const reply = message('53', { createdAt: '2025-03-10T10:00:09Z', mine: true });

  it.each([
    ['the reply answers first', true],
    ['the notice arrives first', false],
  ])('a sent reply and its notice raise the count once when %s', async (_, replyFirst) => {
    const { sending } = await threadWithTwoReplies();
    if (replyFirst) {
      fake.next('SendThreadReply').resolve(reply);
      await sending;
      fake.emit('thread:reply', notice);
    } else {
      fake.emit('thread:reply', notice);
      fake.next('SendThreadReply').resolve(reply);
      await sending;
    }
    await settle();
    fake.next('ThreadReply').resolve(reply);
    await settle();
    expect(shown('5')?.thread?.replies).toBe(3);
    expect(store.thread.openThread?.total).toBe(3);
    expect(store.thread.openThread?.replies.map((r) => r.id)).toEqual(['51', '52', '53']);
  });

  it('keeps the known count for a notice without one until the parent answers', async () => {
    const { sending } = await threadWithTwoReplies();
    fake.next('SendThreadReply').reject('Something went wrong. Try again');
    await expect(sending).rejects.toThrow();
    fake.emit('thread:reply', { ...notice, count: 0 });
    await settle();
    expect(shown('5')?.thread?.replies).toBe(2);
    fake
      .next('Message')
      .resolve(message('5', { thread: { replies: 4, lastReplyAt: '', botStatus: '' } }));
    await settle();
    expect(shown('5')?.thread?.replies).toBe(4);
  });

  it('sorts replies by the fraction of their creation time, then by id', async () => {
    await signedIn();
    await openWith('c1', ['5']);
    const opening = store.thread.openThreadFor('c1', '5');
    await settle();
    fake.next('ThreadReplies').resolve({
      replies: [
        message('9', { createdAt: '2025-03-10T10:00:01.5Z' }),
        message('8', { createdAt: '2025-03-10T10:00:01.25Z' }),
        message('7', { createdAt: '2025-03-10T10:00:01Z' }),
        message('6', { createdAt: '2025-03-10T10:00:01.5Z' }),
      ],
      hasMore: false,
      total: 4,
      nextCursor: '',
    });
    await opening;
    expect(store.thread.openThread?.replies.map((r) => r.id)).toEqual(['7', '8', '6', '9']);
  });
});

describe('streamed thread content', () => {
  it('applies newer sequences only, and fetches an unseen reply once', async () => {
    await signedIn();
    await openWith('c1', ['5']);
    await openThread('5', ['51']);
    const content = (replyId: string, text: string, sequence: string) =>
      fake.emit('thread:content', {
        chatId: 'c1',
        parentId: '5',
        replyId,
        content: text,
        status: '',
        sequence,
      });
    const replyText = (id: string) =>
      store.thread.openThread?.replies.find((r) => r.id === id)?.content;
    content('51', 'seven', '7');
    content('51', 'five', '5');
    expect(replyText('51')).toBe('seven');
    content('51', 'unsequenced', '0');
    expect(replyText('51')).toBe('unsequenced');
    content('51', 'six', '6');
    expect(replyText('51')).toBe('unsequenced');

    content('52', 'streaming…', '1');
    content('52', 'streaming more…', '2');
    await settle();
    expect(fake.pending('ThreadReply')).toHaveLength(1);
    fake
      .next('ThreadReply')
      .resolve(message('52', { content: 'old', createdAt: '2025-03-10T10:00:05Z' }));
    await settle();
    expect(replyText('52')).toBe('streaming more…');
  });

  it('does not remove a reply that is still streaming when a stale lookup says it is gone', async () => {
    await signedIn();
    await openWith('c1', ['5']);
    await openThread('5', ['51']);
    fake.emit('chat:changed', { chatId: 'c1', messageId: '51', parentId: '5' });
    await settle();
    fake.emit('thread:content', {
      chatId: 'c1',
      parentId: '5',
      replyId: '51',
      content: 'new',
      status: '',
      sequence: '3',
    });
    fake.next('ThreadReply').resolve(null);
    await settle();
    expect(store.thread.openThread?.replies.map((r) => r.content)).toEqual(['new']);
  });
});

describe('typing', () => {
  it('sends a typing signal at most once per 3 s per conversation, and none while hidden', async () => {
    vi.useFakeTimers();
    await signedIn();
    const sent = () => fake.of('SendTyping').map((c) => c.args[0]);
    store.conversation.noteTyping('c1');
    vi.advanceTimersByTime(1000);
    store.conversation.noteTyping('c1');
    store.conversation.noteTyping('c2');
    vi.advanceTimersByTime(1999);
    store.conversation.noteTyping('c1');
    expect(sent()).toEqual(['c1', 'c2']);
    vi.advanceTimersByTime(1);
    store.conversation.noteTyping('c1');
    expect(sent()).toEqual(['c1', 'c2', 'c1']);
    store.setConversationVisible(false);
    vi.advanceTimersByTime(5000);
    store.conversation.noteTyping('c1');
    expect(sent()).toEqual(['c1', 'c2', 'c1']);
  });

  it('names typists and sweeps them after 5 s for people and 10 s for bots', async () => {
    vi.useFakeTimers();
    await signedIn();
    const opening = store.conversation.open('c1');
    await settle();
    fake
      .next('Messages')
      .resolve({ messages: [message('1', { senderId: '2', senderName: 'Ann' })], hasMore: false });
    await opening;
    const typing = (userId: string, bot: boolean, active = true) =>
      fake.emit('chat:typing', {
        chatId: 'c1',
        userId,
        name: bot ? '' : 'ignored',
        bot,
        active,
        status: 'thinking',
      });
    typing('2', false);
    typing('3', false);
    typing('4', true);
    expect(store.conversation.typing('c1')).toEqual([
      { name: 'Ann', status: '' },
      { name: 'Someone', status: '' },
      { name: 'Bot', status: 'thinking' },
    ]);
    typing('3', false, false);
    expect(store.conversation.typing('c1').map((t) => t.name)).toEqual(['Ann', 'Bot']);
    vi.advanceTimersByTime(5050);
    expect(store.conversation.typing('c1').map((t) => t.name)).toEqual(['Bot']);
    vi.advanceTimersByTime(5000);
    expect(store.conversation.typing('c1')).toEqual([]);
  });
});

describe('conversation list and stream', () => {
  it('reloads once when the stream comes back, again after a break', async () => {
    await signedIn();
    fake.respond('Chats', () => ({ chats: [chat('c1')], nextOffset: 0 }));
    const before = fake.of('Chats').length;
    fake.emit('stream:status', true);
    await settle();
    fake.emit('stream:status', true);
    await settle();
    expect(fake.of('Chats').length - before).toBe(1);
    fake.emit('stream:status', false);
    fake.emit('stream:status', true);
    await settle();
    expect(fake.of('Chats').length - before).toBe(2);
  });

  it('marks the conversation on screen read once the refresh after a reconnect is in', async () => {
    await signedIn();
    await openWith('c1', ['1']);
    const marks = () => fake.of('MarkRead').map((c) => c.args);
    expect(marks()).toEqual([['c1', '1']]);
    fake.emit('stream:status', true);
    await settle();
    fake.next('Messages').resolve(page(['1', '2', '3']));
    await settle();
    expect(marks()).toHaveLength(1);
    fake
      .next('Chats')
      .resolve({ chats: [chat('c1', { unread: 2 }), chat('c2', { unread: 1 })], nextOffset: 0 });
    await settle();
    expect(marks()).toEqual([
      ['c1', '1'],
      ['c1', '3'],
    ]);
    expect(store.chatList.chats.map((c) => c.unread)).toEqual([0, 1]);
  });

  it('counts a new message in the active conversation only while it is not looked at', async () => {
    await signedIn();
    await openWith('c1', ['1']);
    const newMessage = arrival('2', { senderName: 'Ann', preview: 'yo' });
    focused = false;
    fake.emit('chat:message', newMessage);
    expect(store.chatList.chats.find((c) => c.id === 'c1')?.unread).toBe(1);
    expect(store.chatList.unreadTotal).toBe(1);
    focused = true;
    fake.emit('chat:message', { ...newMessage, messageId: '3' });
    expect(store.chatList.chats.find((c) => c.id === 'c1')?.unread).toBe(1);
  });

  it('drops a page request while one is being fetched and appends only new conversations', async () => {
    await signedIn([chat('c1')]);
    void store.chatList.loadChats();
    void store.chatList.loadChats();
    await settle();
    expect(fake.pending('Chats')).toHaveLength(1);
    fake.next('Chats').resolve({ chats: [chat('a'), chat('b')], nextOffset: 30 });
    await settle();
    void store.chatList.loadChats(true);
    await settle();
    expect(fake.next('Chats').args).toEqual([30]);
    fake.next('Chats').resolve({ chats: [chat('b'), chat('c')], nextOffset: 0 });
    await settle();
    expect(store.chatList.chats.map((c) => c.id)).toEqual(['a', 'b', 'c']);
    expect(store.chatList.chatsNext).toBe(0);
  });
});

describe('a new message that comes with its record', () => {
  const withRecord = (id: string, extra = {}) => arrival(id, { message: message(id, extra) });
  const fetches = () => fake.pending('Messages').length;

  it('joins the end of the open history without a fetch, marks it read and moves its row up', async () => {
    await signedIn([chat('c2'), chat('c1', { unread: 0 })]);
    await openWith('c1', ['1', '2']);
    fake.emit('chat:message', withRecord('3', { content: 'hello' }));
    await settle();
    expect(fetches()).toBe(0);
    expect(ids()).toEqual(['1', '2', '3']);
    expect(shown('3')?.content).toBe('hello');
    expect(fake.of('MarkRead').at(-1)?.args).toEqual(['c1', '3']);
    expect(store.chatList.chats.map((c) => [c.id, c.unread, c.preview])).toEqual([
      ['c1', 0, 'x'],
      ['c2', 0, ''],
    ]);
  });

  /** Each way the history may not hold everything up to the message: the newest page is fetched. */
  const fallbacks: [string, () => Promise<void>, boolean?][] = [
    ['the event carries no record', async () => {}, false],
    ['the stream broke since the newest page', async () => fake.emit('stream:status', false)],
    [
      'one went by unmerged and its fetch failed',
      async () => {
        fake.emit('chat:message', arrival('3'));
        await settle();
        fake.next('Messages').reject('offline');
        await settle();
      },
    ],
    [
      'one went by unmerged and only a page asked for before it was answered',
      async () => {
        const earlier = store.conversation.refreshLatest('c1');
        await settle();
        fake.emit('chat:message', arrival('3'));
        await settle();
        fake.next('Messages').resolve(page(['1', '2']));
        await earlier;
      },
    ],
    [
      'one came while another conversation was open',
      async () => {
        void store.conversation.open('c2');
        await settle();
        fake.next('Messages').resolve(page(['7']));
        await settle();
        fake.emit('chat:message', arrival('3'));
        void store.conversation.open('c1');
        await settle();
      },
    ],
  ];

  it.each(fallbacks)('fetches the newest page when %s', async (_, before, carries = true) => {
    await signedIn();
    await openWith('c1', ['1', '2']);
    await before();
    const pending = fetches();
    fake.emit('chat:message', carries ? withRecord('4') : arrival('4'));
    await settle();
    expect(fetches()).toBe(pending + 1);
    expect(ids()).not.toContain('4');
    fake
      .pending('Messages')
      .at(-1)
      ?.resolve(page(['2', '3', '4']));
    await settle();
    expect(ids()).toEqual(['1', '2', '3', '4']);
    // That page reaches the newest message: the next one joins directly.
    const after = fetches();
    fake.emit('chat:message', withRecord('5'));
    await settle();
    expect(fetches()).toBe(after);
    expect(ids()).toEqual(['1', '2', '3', '4', '5']);
  });

  it('fetches nothing before the first page is in and joins nothing then', async () => {
    await signedIn();
    const opening = store.conversation.open('c1');
    await settle();
    fake.emit('chat:message', withRecord('3'));
    await settle();
    expect(fetches()).toBe(1);
    fake.next('Messages').resolve(page(['1', '2']));
    await opening;
    expect(ids()).toEqual(['1', '2']);
  });

  it('holds each message once: the own echo, one that also comes in a page, one deleted', async () => {
    await signedIn();
    await openWith('c1', ['1', '2']);
    const sending = store.conversation.send('hi');
    await settle();
    fake.next('Send').resolve(message('3', { mine: true, content: 'hi' }));
    await sending;
    const sent = shown('3');
    fake.emit('chat:message', withRecord('3', { mine: true, content: 'hi' }));
    await settle();
    expect(ids()).toEqual(['1', '2', '3']);
    // The same data keeps its object: the row does not redraw.
    expect(shown('3')).toBe(sent);

    fake.emit('chat:message', withRecord('4'));
    void store.conversation.refreshLatest('c1');
    await settle();
    fake.next('Messages').resolve(page(['2', '3', '4', '5']));
    await settle();
    expect(ids()).toEqual(['1', '2', '3', '4', '5']);

    fake.emit('chat:message-deleted', { chatId: 'c1', messageId: '6' });
    fake.emit('chat:message', withRecord('6'));
    await settle();
    expect(ids()).toEqual(['1', '2', '3', '4', '5']);
    expect(fetches()).toBe(0);
  });

  it('keeps the record of the event over an older copy from a page asked for before it', async () => {
    await signedIn();
    await openWith('c1', ['1', '2']);
    const earlier = store.conversation.refreshLatest('c1');
    await settle();
    fake.emit('chat:message', withRecord('3', { content: 'edited', editRevision: '2' }));
    await settle();
    fake.next('Messages').resolve(page(['2', '3'], false, { content: 'first' }));
    await earlier;
    expect(ids()).toEqual(['1', '2', '3']);
    expect(shown('3')?.content).toBe('edited');
  });

  it('joins an arrival out of order in its place by id', async () => {
    await signedIn();
    await openWith('c1', ['1', '3']);
    fake.emit('chat:message', withRecord('2'));
    await settle();
    expect(ids()).toEqual(['1', '2', '3']);
  });
});

describe('toasts and display preferences', () => {
  it('shows at most three toasts and lets them go after 3.2 s, errors after 6 s', () => {
    vi.useFakeTimers();
    store.shell.toast('one');
    store.shell.toast('two', 'error');
    store.shell.toast('three');
    store.shell.toast('four');
    expect(store.shell.toasts.map((t) => t.text)).toEqual(['two', 'three', 'four']);
    vi.advanceTimersByTime(3200);
    expect(store.shell.toasts.map((t) => t.text)).toEqual(['two']);
    vi.advanceTimersByTime(2800);
    expect(store.shell.toasts).toEqual([]);
  });

  it('stores the display record per user and reports a refused write', async () => {
    await signedIn();
    store.preferences.setMessageDisplay({ version: 1, defaultMode: 'plain', overrides: [] });
    expect(localStorage.getItem('corva.message-display.v1.1')).toBe(
      '{"version":1,"defaultMode":"plain","overrides":[]}',
    );
    expect(store.preferences.messageDisplay.defaultMode).toBe('plain');
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    const revision = store.preferences.displayRevision;
    store.preferences.setMessageDisplay({ version: 1, defaultMode: 'formatted', overrides: [] });
    expect(store.preferences.displayRevision).toBe(revision);
    expect(store.shell.toasts.at(-1)).toMatchObject({
      text: 'Could not save message display. Please try again.',
      kind: 'error',
    });
  });
});

describe('drafts across a crashed page', () => {
  /** The page as it comes back after its web process crashed: a new store, same window session. */
  async function reloadedPage() {
    store.stop();
    fake = new FakeBridge();
    useTransport(fake);
    store = new AppStore({ hasFocus: () => focused });
    await signedIn();
  }

  it('keeps what was typed, once typing pauses, for the reloaded page of the same account', async () => {
    await signedIn();
    vi.useFakeTimers();
    store.preferences.saveDraft('c1', 'half a tho');
    store.preferences.saveDraft('c1', 'half a thought');
    store.preferences.saveDraft('c1:p9', 'a reply');
    store.preferences.saveDraft('c2', 'gone again');
    store.preferences.saveDraft('c2', '');
    expect(sessionStorage.getItem('corva.drafts.v1.1')).toBeNull();
    vi.advanceTimersByTime(draftSaveDelayMs);
    expect(JSON.parse(sessionStorage.getItem('corva.drafts.v1.1') ?? 'null')).toEqual({
      c1: 'half a thought',
      'c1:p9': 'a reply',
    });
    vi.useRealTimers();
    await reloadedPage();
    expect([...store.preferences.drafts]).toEqual([
      ['c1', 'half a thought'],
      ['c1:p9', 'a reply'],
    ]);
  });

  it.each(sessionChanges)('drops them at a %s, also from storage', async (_, change) => {
    await signedIn();
    fake.respond('SignOut', () => null);
    vi.useFakeTimers();
    store.preferences.saveDraft('c1', 'private words');
    vi.advanceTimersByTime(draftSaveDelayMs);
    expect(sessionStorage.getItem('corva.drafts.v1.1')).not.toBeNull();
    store.preferences.saveDraft('c1', 'private words, more');
    void change(store);
    vi.advanceTimersByTime(draftSaveDelayMs);
    vi.useRealTimers();
    await settle();
    expect(store.preferences.drafts.size).toBe(0);
    expect(sessionStorage.length).toBe(0);
  });

  it('reads a damaged or foreign entry as no drafts, and a refused write keeps them in memory', async () => {
    sessionStorage.setItem('corva.drafts.v1.1', '{not json');
    await signedIn();
    expect(store.preferences.drafts.size).toBe(0);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    vi.useFakeTimers();
    store.preferences.saveDraft('c1', 'still here');
    vi.advanceTimersByTime(draftSaveDelayMs);
    expect(store.preferences.drafts.get('c1')).toBe('still here');
    vi.restoreAllMocks();
    sessionStorage.setItem('corva.drafts.v1.1', JSON.stringify({ c1: 7, c2: ['x'], c3: 'ok' }));
    vi.useRealTimers();
    await reloadedPage();
    expect([...store.preferences.drafts]).toEqual([['c3', 'ok']]);
  });
});

describe('visibility and resynchronisation', () => {
  it('tells the backend nothing is looked at while the view is hidden', async () => {
    await signedIn();
    await openWith('c1', ['5']);
    await openThread('5', ['51']);
    store.setConversationVisible(false);
    expect(fake.of('SetActiveChat').at(-1)?.args).toEqual(['']);
    expect(fake.of('SetThreadView').at(-1)?.args).toEqual(['', '']);
    store.setConversationVisible(true);
    expect(fake.of('SetActiveChat').at(-1)?.args).toEqual(['c1']);
    expect(fake.of('SetThreadView').at(-1)?.args).toEqual(['c1', '5']);
  });

  it('offers more replies after a resynchronisation finds more, and fetches the first page again', async () => {
    await signedIn();
    await openWith('c1', ['5']);
    await openThread('5', ['51']);
    expect(store.thread.openThread?.hasMore).toBe(false);
    const resync = store.thread.resyncThread();
    await settle();
    fake.next('ThreadLatestReplies').resolve(threadPage(['52'], 5));
    fake.next('ThreadReply').resolve(message('51', { createdAt: '2025-03-10T10:00:01Z' }));
    await resync;
    expect(store.thread.openThread).toMatchObject({ hasMore: true, nextCursor: '', total: 5 });
    const marks = fake.of('MarkThreadRead').length;
    const more = store.thread.loadReplies(true);
    await settle();
    expect(fake.next('ThreadReplies').args).toEqual(['c1', '5', 0]);
    fake.next('ThreadReplies').resolve(threadPage(['51', '52', '53'], 5));
    await more;
    expect(store.thread.openThread?.replies.map((r) => r.id)).toEqual(['51', '52', '53']);
    // Five replies exist and three are shown: the thread is not read yet.
    expect(fake.of('MarkThreadRead')).toHaveLength(marks);
  });
});

describe('a burst of messages in the open conversation', () => {
  const marks = () =>
    fake
      .of('MarkRead')
      .filter((c) => c.args[0] === 'c1')
      .map((c) => c.args[1]);

  it('sends a read mark at most once a second, for the newest message seen', async () => {
    vi.useFakeTimers();
    try {
      await signedIn();
      await openWith('c1', ['1']);
      expect(marks()).toEqual(['1']);
      for (let i = 2; i <= 200; i++)
        fake.emit('chat:message', arrival(String(i), { message: message(String(i)) }));
      await settle();
      // The first arrival's mark goes at once; the rest wait for the second to be up.
      expect(marks()).toEqual(['1', '2']);
      vi.advanceTimersByTime(999);
      expect(marks()).toHaveLength(2);
      vi.advanceTimersByTime(1);
      expect(marks()).toEqual(['1', '2', '200']);
      fake.emit('chat:message', arrival('201', { message: message('201') }));
      await settle();
      expect(marks()).toHaveLength(3);
      vi.advanceTimersByTime(1000);
      expect(marks()).toEqual(['1', '2', '200', '201']);
      // Quiet for a second: the next one is marked at once again.
      vi.advanceTimersByTime(1000);
      fake.emit('chat:message', arrival('202', { message: message('202') }));
      await settle();
      expect(marks().at(-1)).toBe('202');
      // What the user does is marked at once.
      fake.emit('chat:message', arrival('203', { message: message('203') }));
      await settle();
      store.setConversationVisible(false);
      store.setConversationVisible(true);
      expect(marks().at(-1)).toBe('203');
    } finally {
      vi.useRealTimers();
    }
  });

  it('shares the fetches of the newest page among messages that came without their record', async () => {
    vi.useFakeTimers();
    try {
      await signedIn();
      await openWith('c1', ['1']);
      const before = fake.of('Messages').length;
      for (let i = 2; i <= 100; i++) fake.emit('chat:message', arrival(String(i)));
      await settle();
      expect(fake.of('Messages').length - before).toBe(2);
      const all = Array.from({ length: 30 }, (_, i) => String(71 + i));
      for (const pending of fake.pending('Messages'))
        pending.resolve(page(['1', ...all.slice(0, 5)]));
      await settle();
      // One more for everything that came meanwhile, and no other, in its turn.
      expect(fake.of('Messages').length - before).toBe(2);
      vi.advanceTimersByTime(250);
      await settle();
      expect(fake.of('Messages').length - before).toBe(3);
      fake.next('Messages').resolve(page(['1', ...all]));
      await settle();
      vi.advanceTimersByTime(1000);
      await settle();
      expect(fake.of('Messages').length - before).toBe(3);
      expect(ids()?.at(-1)).toBe('100');
    } finally {
      vi.useRealTimers();
    }
  });
});
