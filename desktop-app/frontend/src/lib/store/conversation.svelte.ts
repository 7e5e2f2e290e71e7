// The open conversation: which one it is and whether its view is on screen,
// its pins, typists, the "New" divider and read marks, its sends and message
// actions, and where the answer to an edit of a message lands. The histories
// and how answers join them are the history window this store builds on
// (historyWindow.ts); the edits themselves are the edit store's.
//
// It sits above the session, the shell, the conversation list and the edits
// and uses them, each through its own methods; the open thread sits above it
// and hears of it through the thread's side (threadSide.ts), so this store
// never reaches the thread store.
import { SvelteMap } from 'svelte/reactivity';
import * as api from '../bridge';
import type {
  ChangedNotice,
  Chat,
  DeletedMessage,
  Message,
  NewMessage,
  Typing,
} from '../bridge/types';
import type { ChatListStore } from './chatList.svelte';
import type { EditStore, EditTarget } from './edits.svelte';
import type { SessionEpoch } from './epoch';
import { HistoryWindow } from './historyWindow';
import type { HistoryRecord, TypistEntry } from './records.svelte';
import type { SessionStore } from './session.svelte';
import type { ShellStore } from './shell.svelte';

const typingIntervalMs = 3000;
const personTypingMs = 5000;
const botTypingMs = 10000;
const sweepSlackMs = 50;
/** Read marks for arriving messages go at most this often per conversation. */
export const readMarkSpacingMs = 1000;
/** The most fetches of the newest page that arrivals keep in flight per conversation. */
export const arrivalRefreshes = 2;
/** The least time between the starts of an arrival's fetch and the one that follows it. */
export const arrivalRefreshSpacingMs = 250;

function ignore(): void {}

/** The stores below the conversation that it uses. */
export interface ConversationStoreOptions {
  epoch: SessionEpoch;
  session: SessionStore;
  shell: ShellStore;
  list: ChatListStore;
  edits: EditStore;
  /** Whether the window has the input focus: read marks wait for it. */
  hasFocus: () => boolean;
}

export class ConversationStore extends HistoryWindow {
  activeId = $state<string | null>(null);
  pins = new SvelteMap<string, string[]>();
  typists = new SvelteMap<string, TypistEntry[]>();
  unreadFrom = new SvelteMap<string, string>();
  /**
   * The conversation whose composer takes the keyboard once it is drawn, and
   * whether a text field the user is in elsewhere keeps it instead.
   */
  composerFocus = $state.raw<{ chatId: string; unlessTyping: boolean } | null>(null);

  readonly #session: SessionStore;
  readonly #shell: ShellStore;
  readonly #list: ChatListStore;
  readonly #edits: EditStore;
  readonly #hasFocus: () => boolean;

  active = $derived.by(() => this.#list.chats.find((chat) => chat.id === this.activeId) ?? null);
  history = $derived(this.activeId === null ? undefined : this.histories.get(this.activeId));

  /** Not observed: whether the conversation view is on screen. */
  conversationVisible = true;

  #unreadAtOpen = new Map<string, number>();
  #lastTyping = new Map<string, number>();
  /** Per conversation: the arrivals' fetches of the newest page in flight, and whether one more is due. */
  #arrivalRefresh = new Map<string, { running: number; again: boolean }>();
  /** Per conversation: when the last read mark for an arrival went, and the newest held back. */
  #arrivalMarks = new Map<
    string,
    { at: number; held: string | null; timer: ReturnType<typeof setTimeout> | null }
  >();

  constructor(options: ConversationStoreOptions) {
    super(options.epoch);
    this.#session = options.session;
    this.#shell = options.shell;
    this.#list = options.list;
    this.#edits = options.edits;
    this.#hasFocus = options.hasFocus;
  }

  get #epoch(): number {
    return this.epoch.value;
  }

  /** The subscriptions of the conversation events. */
  listen(): (() => void)[] {
    return [
      api.on('chat:changed', (n) => void this.#onChanged(n)),
      api.on('chat:message', (n) => void this.#onMessage(n)),
      api.on('chat:typing', (n) => this.#onTyping(n)),
      api.on('chat:message-deleted', (n) => this.#onDeleted(n)),
      api.on('stream:status', (online) => {
        if (!online) this.missedArrivals();
      }),
    ];
  }

  /** Drops the conversations of the session that ended. */
  reset(): void {
    this.activeId = null;
    this.dropHistories();
    this.pins.clear();
    this.typists.clear();
    this.unreadFrom.clear();
    this.#unreadAtOpen.clear();
    this.#lastTyping.clear();
    this.#arrivalRefresh.clear();
    for (const mark of this.#arrivalMarks.values()) if (mark.timer) clearTimeout(mark.timer);
    this.#arrivalMarks.clear();
    this.composerFocus = null;
  }

  /** Asks the conversation pane to give the keyboard to the composer of chatId. */
  focusComposer(chatId: string, unlessTyping = false): void {
    this.composerFocus = { chatId, unlessTyping };
  }

  /** Opens a conversation that may not be listed yet: it joins the top of the list. */
  async openKnown(chat: Chat): Promise<void> {
    this.#list.listed(chat);
    await this.open(chat.id);
  }

  async open(chatId: string): Promise<void> {
    const epoch = this.#epoch;
    if (this.activeId !== chatId) {
      this.#edits.closeAll();
      this.threads.conversationLeft();
      this.#shell.closePanel('details');
      this.#unreadAtOpen.set(
        chatId,
        this.#list.chats.find((chat) => chat.id === chatId)?.unread ?? 0,
      );
      this.unreadFrom.delete(chatId);
      this.boundInactive(this.activeId, chatId);
    }
    this.activeId = chatId;
    api.SetActiveChat(this.conversationVisible ? chatId : '').catch(ignore);
    if (!this.pins.has(chatId)) void this.loadPins(chatId);
    const held = this.histories.get(chatId);
    if (held) {
      // Messages may have arrived while the conversation was closed: once the
      // refresh has merged them, mark the newest one read as well.
      const lastBefore = held.messages.at(-1)?.id;
      void this.refreshLatest(chatId).then((merged) => {
        if (!merged || epoch !== this.#epoch || this.activeId !== chatId) return;
        if (this.histories.get(chatId)?.messages.at(-1)?.id !== lastBefore)
          this.markChatSeen(chatId);
      });
    } else {
      await this.loadMessages(chatId);
    }
    if (epoch === this.#epoch && this.activeId === chatId) this.markChatSeen(chatId);
  }

  // ---- Pins ----------------------------------------------------------------

  async loadPins(chatId: string): Promise<void> {
    const epoch = this.#epoch;
    try {
      const pinned = await api.PinnedMessages(chatId);
      if (epoch === this.#epoch)
        this.pins.set(
          chatId,
          (pinned ?? []).map((message) => message.id),
        );
    } catch {
      // The next opening tries again.
    }
  }

  /** The pinned messages of a conversation; also what the message menus count as pinned. */
  async pinnedMessages(chatId: string): Promise<Message[]> {
    const epoch = this.#epoch;
    const list = (await api.PinnedMessages(chatId)) ?? [];
    if (epoch === this.#epoch)
      this.pins.set(
        chatId,
        list.map((message) => message.id),
      );
    return list;
  }

  /** Follows a pin or unpin the user made, of a message or of a reply. */
  notePinned(chatId: string, messageId: string, pinned: boolean): void {
    const kept = (this.pins.get(chatId) ?? []).filter((id) => id !== messageId);
    this.pins.set(chatId, pinned ? [...kept, messageId] : kept);
  }

  // ---- Sending, actions and edits ------------------------------------------

  async send(text: string): Promise<void> {
    const chatId = this.activeId;
    if (chatId === null) return;
    const epoch = this.#epoch;
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    const message = await api.Send(chatId, text);
    if (epoch !== this.#epoch) return;
    const record = this.histories.get(chatId);
    if (message && record)
      record.messages = this.merge(chatId, record, [message], revision, number);
    const notice: NewMessage = {
      chatId,
      messageId: message?.id ?? '',
      threadId: '',
      senderName: this.#session.profile?.name ?? '',
      preview: text,
      mine: true,
      muted: false,
    };
    this.#list.bumped(notice, chatId);
    // Scrolled far back, the sent message joins the newest pages: they come again.
    if (record?.skipped && this.histories.get(chatId) === record) await this.loadLatest(chatId);
  }

  /** Sends files to the open conversation; the thread store sends them as a reply. */
  async sendFiles(text: string, fileIds: string[]): Promise<void> {
    const chatId = this.activeId;
    if (chatId === null) throw new Error('Select a conversation');
    const epoch = this.#epoch;
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    const message = await api.SendFiles(chatId, '', text, fileIds);
    if (epoch !== this.#epoch || !message) return;
    const record = this.histories.get(chatId);
    if (record) record.messages = this.merge(chatId, record, [message], revision, number);
    void this.#list.loadChats();
    // As for a text: scrolled far back, the files join the newest pages, which come again.
    if (record?.skipped && this.histories.get(chatId) === record) await this.loadLatest(chatId);
  }

  /** Acts on a message of the history; the thread store acts on replies. */
  async act(message: Message, action: string, emoji = ''): Promise<void> {
    if (action === 'edit') return this.#edits.beginEdit(message, '');
    if (action === 'history') return this.#edits.showEditHistory(message, '');
    const chatId = message.chatId;
    const epoch = this.#epoch;
    await api.MessageAction(chatId, message.id, '', action, emoji);
    if (epoch !== this.#epoch) return;
    if (action === 'pin' || action === 'unpin')
      this.notePinned(chatId, message.id, action === 'pin');
    if (action === 'delete') {
      this.#deleteLocally(chatId, message.id);
      this.threads.closeThreadOf(chatId, message.id);
      return;
    }
    const record = this.histories.get(chatId);
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    const answer = await api.Message(chatId, message.id);
    if (record && answer && this.current(epoch, chatId, record)) {
      record.messages = this.merge(chatId, record, [answer], revision, number);
    }
  }

  /**
   * Where the answer to an edit of a message lands (see EditStore.saveEdit):
   * in its history, or, for a conversation whose history is not held, as
   * the parent of the thread open now. The numbers taken here rank the
   * answer against the other copies of the message.
   */
  editLanding(target: EditTarget): (answer: Message) => void {
    const thread = this.threads.mark();
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    const chatId = target.message.chatId;
    return (answer) => {
      const record = this.histories.get(chatId);
      if (record) record.messages = this.merge(chatId, record, [answer], revision, number);
      else this.threads.parentAnswered(thread, answer);
    };
  }

  #deleteLocally(chatId: string, messageId: string): void {
    this.#edits.messageGone(chatId, messageId);
    const record = this.histories.get(chatId);
    if (record) {
      record.deleted.add(messageId);
      record.messages = record.messages.filter((message) => message.id !== messageId);
    }
    this.threads.messageDeleted(chatId, messageId);
  }

  // ---- Read marks and visibility -------------------------------------------

  protected placeDivider(chatId: string, record: HistoryRecord): void {
    if (!this.#unreadAtOpen.has(chatId)) return;
    const count = this.#unreadAtOpen.get(chatId) ?? 0;
    this.#unreadAtOpen.delete(chatId);
    if (count <= 0) return;
    const visible = record.messages.filter((message) => !message.system);
    if (visible.length > 0)
      this.unreadFrom.set(chatId, visible[Math.max(0, visible.length - count)].id);
  }

  /**
   * Marks the newest held message of the open conversation read. For an
   * arriving message (`arrival`) the mark goes at most once a second per
   * conversation: one within the second after the last is held back, and
   * the newest held back goes when the second is up, so a burst costs a
   * mark a second rather than one per message. The marks of what the user
   * does (opening, scrolling back to the newest) go at once.
   */
  markChatSeen(chatId: string, arrival = false): void {
    if (this.activeId !== chatId || !this.conversationVisible || !this.#hasFocus()) return;
    const record = this.histories.get(chatId);
    // Scrolled far back, the newest messages are not shown: they stay
    // unread, in the list as at the service (which the next start and the
    // other devices ask), until the newest page is held again.
    if (this.#behindNewest(chatId)) return;
    this.#list.markedRead(chatId);
    const last = record?.messages.at(-1);
    if (!last) return;
    if (arrival) this.#markArrival(chatId, last.id);
    else api.MarkRead(chatId, last.id).catch(ignore);
  }

  #markArrival(chatId: string, messageId: string): void {
    const now = Date.now();
    let mark = this.#arrivalMarks.get(chatId);
    if (!mark) {
      mark = { at: -Infinity, held: null, timer: null };
      this.#arrivalMarks.set(chatId, mark);
    }
    if (mark.timer === null && now - mark.at >= readMarkSpacingMs) {
      mark.at = now;
      api.MarkRead(chatId, messageId).catch(ignore);
      return;
    }
    mark.held = messageId;
    if (mark.timer !== null) return;
    const held = mark;
    const epoch = this.#epoch;
    held.timer = setTimeout(
      () => {
        held.timer = null;
        const id = held.held;
        held.held = null;
        if (id === null || epoch !== this.#epoch) return;
        held.at = Date.now();
        api.MarkRead(chatId, id).catch(ignore);
      },
      readMarkSpacingMs - (now - mark.at),
    );
  }

  /** Whether the history of chatId let go of its newest pages (scrolled far back). */
  #behindNewest(chatId: string): boolean {
    return (this.histories.get(chatId)?.skipped ?? 0) > 0;
  }

  /**
   * The conversation's half of showing or hiding its view: the edits close
   * and the backend learns which conversation is looked at. The root's
   * setConversationVisible does this and then the thread's half.
   */
  setVisible(visible: boolean): void {
    if (!visible) this.#edits.closeAll();
    this.conversationVisible = visible;
    api.SetActiveChat(visible ? (this.activeId ?? '') : '').catch(ignore);
  }

  // ---- Typing --------------------------------------------------------------

  noteTyping(chatId: string): void {
    if (!this.conversationVisible) return;
    const now = Date.now();
    const last = this.#lastTyping.get(chatId);
    if (last !== undefined && now - last < typingIntervalMs) return;
    this.#lastTyping.set(chatId, now);
    api.SendTyping(chatId).catch(ignore);
  }

  #typistName(chatId: string, entry: TypistEntry): string {
    if (entry.bot) return entry.name || 'Bot';
    const messages = this.histories.get(chatId)?.messages ?? [];
    for (let i = messages.length - 1; i >= 0; i--) {
      const message = messages[i];
      if (message.senderId === entry.userId && message.senderKind === 'user')
        return message.senderName;
    }
    return 'Someone';
  }

  /** Who is typing in a conversation, as shown. */
  typing(chatId: string): { name: string; status: string }[] {
    return (this.typists.get(chatId) ?? []).map((entry) => ({
      name: this.#typistName(chatId, entry),
      status: entry.bot ? entry.status : '',
    }));
  }

  #onTyping(notice: Typing): void {
    const list = this.typists.get(notice.chatId) ?? [];
    const kept = list.filter(
      (entry) => !(entry.userId === notice.userId && entry.bot === notice.bot),
    );
    if (notice.active) {
      kept.push({
        userId: notice.userId,
        name: notice.name,
        bot: notice.bot,
        status: notice.status,
        at: Date.now(),
      });
      setTimeout(
        () => this.#sweepTypists(),
        (notice.bot ? botTypingMs : personTypingMs) + sweepSlackMs,
      );
    }
    if (notice.active || kept.length !== list.length) this.typists.set(notice.chatId, kept);
  }

  #sweepTypists(): void {
    const now = Date.now();
    for (const [chatId, list] of this.typists) {
      const kept = list.filter(
        (entry) => now - entry.at < (entry.bot ? botTypingMs : personTypingMs),
      );
      if (kept.length !== list.length) this.typists.set(chatId, kept);
    }
  }

  // ---- Message events ------------------------------------------------------

  async #onMessage(notice: NewMessage): Promise<void> {
    const list = this.typists.get(notice.chatId);
    if (list) {
      const kept = list.filter(
        (entry) => this.#typistName(notice.chatId, entry) !== notice.senderName,
      );
      if (kept.length !== list.length) this.typists.set(notice.chatId, kept);
    }
    // A message the reader cannot see, scrolled far back, counts as unread.
    const looking =
      this.conversationVisible && this.#hasFocus() && !this.#behindNewest(notice.chatId);
    if (!this.#list.bumped(notice, looking ? this.activeId : null)) void this.#list.loadChats();
    if (notice.chatId !== this.activeId) {
      // Its history, if held, no longer reaches the newest message.
      this.missedArrival(notice.chatId);
      return;
    }
    const epoch = this.#epoch;
    // The record came with the event: it joins the end of a history that
    // holds everything up to it, without the round trip for the newest page.
    if (!notice.message || !this.mergeArrived(notice.chatId, notice.message)) {
      this.missedArrival(notice.chatId);
      await this.#refreshForArrival(notice.chatId);
    }
    if (epoch === this.#epoch) this.markChatSeen(notice.chatId, true);
  }

  /**
   * Fetches the newest page for a message that could not join the history
   * by itself. A burst of such messages shares the fetches: with
   * `arrivalRefreshes` in flight, the next ones are served by one more fetch
   * once one of them is in (the newest state wins), so the service sees a
   * few fetches per round trip rather than one per message, and the user's
   * own calls never queue behind them.
   */
  async #refreshForArrival(chatId: string): Promise<void> {
    let state = this.#arrivalRefresh.get(chatId);
    if (!state) {
      state = { running: 0, again: false };
      this.#arrivalRefresh.set(chatId, state);
    }
    if (state.running >= arrivalRefreshes) {
      state.again = true;
      return;
    }
    const epoch = this.#epoch;
    state.running++;
    try {
      for (;;) {
        const started = Date.now();
        await this.refreshLatest(chatId);
        if (!state.again || epoch !== this.#epoch) break;
        // This one serves what came meanwhile (the other one in flight need
        // not), and waits its turn, so that what arrives meanwhile joins it.
        state.again = false;
        const wait = arrivalRefreshSpacingMs - (Date.now() - started);
        if (wait > 0) await new Promise((done) => setTimeout(done, wait));
      }
    } finally {
      state.running--;
      if (state.running === 0 && this.#arrivalRefresh.get(chatId) === state)
        this.#arrivalRefresh.delete(chatId);
    }
  }

  /** A message changed; the thread store follows the changes of replies, the edit store its dialogs. */
  async #onChanged(notice: ChangedNotice): Promise<void> {
    const { chatId, messageId, parentId } = notice;
    if (notice.accessLost || parentId) return;
    const epoch = this.#epoch;
    const thread = this.threads.mark();
    const record = this.histories.get(chatId);
    try {
      const shown = record?.messages.some((message) => message.id === messageId) ?? false;
      if (!shown && !this.threads.isOpenOn(chatId, messageId)) return;
      const number = this.nextRequest();
      const revision = this.threads.countRevision;
      const answer = await api.Message(chatId, messageId);
      if (epoch !== this.#epoch || this.histories.get(chatId) !== record || !answer) return;
      if (record) record.messages = this.merge(chatId, record, [answer], revision, number);
      else this.threads.parentAnswered(thread, answer);
    } catch {
      // The next event or opening corrects the view.
    }
  }

  #onDeleted(notice: DeletedMessage): void {
    this.#deleteLocally(notice.chatId, notice.messageId);
  }
}
