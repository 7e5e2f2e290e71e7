// The open conversation's half of the page's state: histories, pins,
// typists, the "New" divider, edits, sends and message actions, read marks
// and whether the conversation view is on screen.
//
// Answers and events arrive in any order. Every continuation after a wait
// checks the shared session epoch first, then the record it works on, then
// per message the request numbers, edit revisions and deleted ids, so that a
// late answer never shows an older state than the one shown.
import { SvelteMap } from 'svelte/reactivity';
import * as api from '../bridge';
import type {
  ChangedNotice,
  DeletedMessage,
  Message,
  MessagePage,
  NewMessage,
  Typing,
} from '../bridge/types';
import { bumpChatList } from '../util/chatList';
import { errorText } from '../util/errors';
import { compareIds, mergeById } from '../util/ids';
import type { AppStore } from './appStore.svelte';
import {
  HistoryRecord,
  deletedPlaceholder,
  revisionOf,
  type EditTarget,
  type TypistEntry,
} from './records.svelte';

const typingIntervalMs = 3000;
const personTypingMs = 5000;
const botTypingMs = 10000;
const sweepSlackMs = 50;

function ignore(): void {}

/**
 * Histories of conversations not on screen are bounded: the two left most
 * recently stay whole while they hold at most `keptWhole` messages; every
 * other one keeps its newest `keptInactive` (a few pages, more than a
 * screen), so that reopening it still shows its newest rows at once.
 */
const leftKeptWhole = 2;
const keptWhole = 2000;
const keptInactive = 100;
/**
 * The most messages one history holds. Scrolled back further, it lets go of
 * its newest pages (and, on the way down again, of its oldest), so memory
 * and the cost of every merge stay flat however long the conversation.
 */
export const heldAtMost = 600;
/** The backend's page of messages. */
const pageSize = 30;

export class ConversationStore {
  activeId = $state<string | null>(null);
  histories = new SvelteMap<string, HistoryRecord>();
  pins = new SvelteMap<string, string[]>();
  typists = new SvelteMap<string, TypistEntry[]>();
  unreadFrom = new SvelteMap<string, string>();
  /** The conversations left most recently, newest first. */
  #recentlyLeft: string[] = [];
  editing = $state.raw<EditTarget | null>(null);
  editHistory = $state.raw<EditTarget | null>(null);
  /**
   * The conversation whose composer takes the keyboard once it is drawn, and
   * whether a text field the user is in elsewhere keeps it instead.
   */
  composerFocus = $state.raw<{ chatId: string; unlessTyping: boolean } | null>(null);

  active = $derived(this.#list.chats.find((chat) => chat.id === this.activeId) ?? null);
  history = $derived(this.activeId === null ? undefined : this.histories.get(this.activeId));

  /** Not observed: whether the conversation view is on screen. */
  conversationVisible = true;

  #root: AppStore;
  #messageRequest = 0;
  #unreadAtOpen = new Map<string, number>();
  #lastTyping = new Map<string, number>();

  constructor(root: AppStore) {
    this.#root = root;
  }

  get #epoch(): number {
    return this.#root.epoch.value;
  }

  get #list() {
    return this.#root.chatList;
  }

  get #thread() {
    return this.#root.thread;
  }

  /** The subscriptions of the conversation events. */
  listen(): (() => void)[] {
    return [
      api.on('chat:changed', (n) => void this.#onChanged(n)),
      api.on('chat:message', (n) => void this.#onMessage(n)),
      api.on('chat:typing', (n) => this.#onTyping(n)),
      api.on('chat:message-deleted', (n) => this.#onDeleted(n)),
    ];
  }

  /** Drops the conversations of the session that ended. */
  reset(): void {
    this.editing = null;
    this.editHistory = null;
    this.activeId = null;
    this.histories.clear();
    this.#recentlyLeft = [];
    this.pins.clear();
    this.typists.clear();
    this.unreadFrom.clear();
    this.#unreadAtOpen.clear();
    this.#lastTyping.clear();
    this.composerFocus = null;
  }

  /** Asks the conversation pane to give the keyboard to the composer of chatId. */
  focusComposer(chatId: string, unlessTyping = false): void {
    this.composerFocus = { chatId, unlessTyping };
  }

  async open(chatId: string): Promise<void> {
    const epoch = this.#epoch;
    if (this.activeId !== chatId) {
      this.editing = null;
      this.editHistory = null;
      this.#thread.closeThread();
      if (this.#root.session.panel !== 'details') this.#root.session.panel = null;
      this.#unreadAtOpen.set(
        chatId,
        this.#list.chats.find((chat) => chat.id === chatId)?.unread ?? 0,
      );
      this.unreadFrom.delete(chatId);
      this.#boundInactive(this.activeId, chatId);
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

  /**
   * Cuts the histories that are not on screen back to their newest rows (see
   * keptInactive). A cut history is a new record, so that a page still on
   * its way for the old one is dropped instead of leaving a hole; what it
   * keeps of the old record are its deleted ids and the request numbers of
   * the rows it keeps.
   */
  #boundInactive(leaving: string | null, opening: string): void {
    const left =
      leaving === null
        ? this.#recentlyLeft
        : [leaving, ...this.#recentlyLeft.filter((id) => id !== leaving)];
    this.#recentlyLeft = left.filter((id) => id !== opening).slice(0, leftKeptWhole);
    for (const [chatId, record] of this.histories) {
      if (chatId === opening) continue;
      // Reopened, a conversation shows its newest messages: one that let go of them starts again.
      if (record.skipped > 0) {
        this.histories.delete(chatId);
        continue;
      }
      if (record.messages.length <= keptInactive) continue;
      if (this.#recentlyLeft.includes(chatId) && record.messages.length <= keptWhole) continue;
      const kept = new HistoryRecord();
      kept.messages = record.messages.slice(-keptInactive);
      kept.hasMore = true;
      kept.older =
        record.older === null ? null : record.older + record.messages.length - keptInactive;
      kept.started = record.started;
      kept.deleted = record.deleted;
      for (const message of kept.messages)
        kept.applied.set(message.id, record.applied.get(message.id) ?? 0);
      this.histories.set(chatId, kept);
    }
  }

  #current(epoch: number, chatId: string, record: HistoryRecord): boolean {
    return epoch === this.#epoch && this.histories.get(chatId) === record;
  }

  async loadMessages(chatId: string, more = false): Promise<void> {
    let record = this.histories.get(chatId);
    if (record?.loading) return;
    // Older pages follow the newest one; without it, load that page again.
    if (more && record && !record.started) more = false;
    if (more && !record?.hasMore) return;
    if (!record) {
      record = new HistoryRecord();
      this.histories.set(chatId, record);
    }
    const epoch = this.#epoch;
    const revision = this.#thread.countRevision;
    const number = ++this.#messageRequest;
    record.loading = true;
    record.error = '';
    try {
      const page = await api.Messages(chatId, more ? record.skipped + record.messages.length : 0);
      if (this.#current(epoch, chatId, record)) {
        if (more) {
          const merged = this.#mergeMessages(
            chatId,
            record,
            page?.messages ?? [],
            revision,
            number,
          );
          const added = merged.length - record.messages.length;
          if (!page?.hasMore) record.older = 0;
          else if (record.older !== null) record.older = Math.max(0, record.older - added);
          // Far back: let go of the newest rows beyond what one history holds.
          const over = merged.length - heldAtMost;
          record.messages = over > 0 ? merged.slice(0, heldAtMost) : merged;
          if (over > 0) {
            for (const message of merged.slice(heldAtMost)) record.applied.delete(message.id);
            record.skipped += over;
          }
          record.hasMore = page?.hasMore ?? false;
        } else {
          const shown = this.#mergeNewest(chatId, record, page, revision, number);
          shown.hasMore = page?.hasMore ?? false;
          if (!shown.hasMore) shown.older = 0;
          shown.started = true;
        }
      }
    } catch (err) {
      if (this.#current(epoch, chatId, record)) record.error = errorText(err);
    }
    if (this.#current(epoch, chatId, record)) record.loading = false;
  }

  /** Merges the newest page; true when it was applied. */
  async refreshLatest(chatId: string): Promise<boolean> {
    const record = this.histories.get(chatId);
    if (!record) return false;
    if (!record.started) {
      // The first page failed: merging the newest messages would leave a
      // history that knows nothing of what lies before them.
      await this.loadMessages(chatId);
      return this.histories.get(chatId)?.started === true;
    }
    // A history that let go of its newest pages takes them again on the way down.
    if (record.skipped > 0) return false;
    const epoch = this.#epoch;
    const revision = this.#thread.countRevision;
    const number = ++this.#messageRequest;
    try {
      const page = await api.Messages(chatId, 0);
      if (!this.#current(epoch, chatId, record)) return false;
      this.#mergeNewest(chatId, record, page, revision, number);
      return true;
    } catch {
      return false;
    }
  }

  /**
   * Loads the page of newer messages after the newest held one, for a
   * history that let go of them (see heldAtMost). Offsets count from the
   * newest message on the service, which moves as messages arrive, so the
   * page asked for overlaps the held rows by one; a page that misses them
   * corrects the count and the next call tries again. Beyond what one
   * history holds, the oldest rows go. Once the newest page is held again,
   * the conversation is marked read as it would have been at the bottom.
   */
  async loadNewer(chatId: string): Promise<void> {
    const record = this.histories.get(chatId);
    if (!record || record.skipped === 0 || record.loadingNewer) return;
    const epoch = this.#epoch;
    const revision = this.#thread.countRevision;
    const number = ++this.#messageRequest;
    const newest = record.messages.at(-1)?.id;
    const offset = Math.max(0, record.skipped - pageSize + 1);
    record.loadingNewer = true;
    try {
      const page = await api.Messages(chatId, offset);
      if (!this.#current(epoch, chatId, record)) return;
      const incoming = page?.messages ?? [];
      const first = incoming[0]?.id;
      const last = incoming.at(-1)?.id;
      if (newest === undefined || first === undefined || last === undefined) {
        // Fewer messages listed than counted: the next page is nearer the end.
        record.skipped = newest === undefined ? 0 : offset;
        return;
      }
      // The oldest page the service lists: nothing lies further back.
      const oldestListed = !page?.hasMore || incoming.length < pageSize;
      if (compareIds(first, newest) > 0 && !oldestListed) {
        // All of it newer than what is held: more arrived meanwhile, so the
        // held rows lie further back; the next page overlaps this one by one.
        record.skipped = offset + incoming.length + pageSize - 2;
        return;
      }
      if (compareIds(last, newest) <= 0) {
        // Nothing newer in it: fewer newer messages than counted (some were
        // deleted); the held rows lie at this offset or nearer the end.
        record.skipped = offset;
        return;
      }
      // Newer rows follow the held ones. So do those of the oldest page
      // listed when all of it is newer: the held rows are older than
      // anything the service lists (gone there since), and asking further
      // back would only bring this page again.
      const merged = this.#mergeMessages(chatId, record, incoming, revision, number, true);
      const over = merged.length - heldAtMost;
      record.messages = over > 0 ? merged.slice(over) : merged;
      if (over > 0) {
        for (const message of merged.slice(0, over)) record.applied.delete(message.id);
        record.hasMore = true;
        if (record.older !== null) record.older += over;
      }
      record.skipped = offset;
    } catch {
      // The next scroll towards the end asks again.
    } finally {
      record.loadingNewer = false;
    }
    if (this.#current(epoch, chatId, record) && record.skipped === 0) this.markChatSeen(chatId);
  }

  /** Starts a history that let go of its newest pages again from the newest page. */
  async loadLatest(chatId: string): Promise<void> {
    const record = this.histories.get(chatId);
    if (!record || record.skipped === 0) return;
    const epoch = this.#epoch;
    const revision = this.#thread.countRevision;
    const number = ++this.#messageRequest;
    try {
      const page = await api.Messages(chatId, 0);
      if (!this.#current(epoch, chatId, record)) return;
      const fresh = new HistoryRecord();
      fresh.deleted = record.deleted;
      fresh.hasMore = page?.hasMore ?? false;
      fresh.older = fresh.hasMore ? null : 0;
      fresh.started = true;
      fresh.messages = this.#mergeMessages(chatId, fresh, page?.messages ?? [], revision, number);
      this.histories.set(chatId, fresh);
      this.markChatSeen(chatId);
    } catch {
      // Stays where it was; "Jump to latest" can be pressed again.
    }
  }

  /**
   * Merges the newest page of a history and places the "New" divider. When
   * the page shares no message with what is held, more than a page arrived
   * meanwhile: merging would leave a hole that paging by count never fills,
   * so the history starts again from this page, with older rows to load.
   * Returns the record that now holds the history.
   */
  #mergeNewest(
    chatId: string,
    record: HistoryRecord,
    page: MessagePage,
    revision: number,
    number: number,
  ): HistoryRecord {
    const incoming = page?.messages ?? [];
    let target = record;
    if (record.messages.length > 0 && incoming.length > 0) {
      const held = new Set(record.messages.map((message) => message.id));
      if (!incoming.some((message) => held.has(message.id))) {
        target = new HistoryRecord();
        target.applied = record.applied;
        target.deleted = record.deleted;
        target.hasMore = page.hasMore !== false;
        target.older = target.hasMore ? null : 0;
        target.started = true;
        this.histories.set(chatId, target);
      }
    }
    target.messages = this.#mergeMessages(chatId, target, incoming, revision, number);
    this.#placeDivider(chatId, target);
    return target;
  }

  #placeDivider(chatId: string, record: HistoryRecord): void {
    if (!this.#unreadAtOpen.has(chatId)) return;
    const count = this.#unreadAtOpen.get(chatId) ?? 0;
    this.#unreadAtOpen.delete(chatId);
    if (count <= 0) return;
    const visible = record.messages.filter((message) => !message.system);
    if (visible.length > 0)
      this.unreadFrom.set(chatId, visible[Math.max(0, visible.length - count)].id);
  }

  #mergeMessages(
    chatId: string,
    record: HistoryRecord,
    incoming: Message[],
    revision: number,
    number: number,
    newer = false,
  ): Message[] {
    const shown = new Map(record.messages.map((message) => [message.id, message]));
    // Past the newest held row of a history that let go of its newest pages,
    // a message would leave a hole; only a page of newer ones joins there.
    const newest = !newer && record.skipped > 0 ? record.messages.at(-1)?.id : undefined;
    const kept: Message[] = [];
    for (const message of incoming) {
      if (message.chatId !== chatId || record.deleted.has(message.id)) continue;
      if (newest !== undefined && compareIds(message.id, newest) > 0) continue;
      if ((record.applied.get(message.id) ?? 0) > number) continue;
      const current = shown.get(message.id);
      if (current && compareIds(revisionOf(message), revisionOf(current)) < 0) continue;
      kept.push(message);
    }
    const applied: Message[] = [];
    for (const message of kept) {
      record.applied.set(message.id, number);
      applied.push(this.#thread.countedMessage(chatId, message, revision));
    }
    const result = mergeById(record.messages, applied).filter(
      (message) => !record.deleted.has(message.id),
    );
    const thread = this.#thread.openThread;
    if (thread && thread.chatId === chatId) {
      const parent = result.find((message) => message.id === thread.parentId);
      if (parent) {
        thread.parent = parent;
        thread.total = parent.thread?.replies ?? 0;
      }
    }
    return result;
  }

  // ---- Sending, actions and edits ------------------------------------------

  async send(text: string): Promise<void> {
    const chatId = this.activeId;
    if (chatId === null) return;
    const epoch = this.#epoch;
    const revision = this.#thread.countRevision;
    const number = ++this.#messageRequest;
    const message = await api.Send(chatId, text);
    if (epoch !== this.#epoch) return;
    const record = this.histories.get(chatId);
    if (message && record)
      record.messages = this.#mergeMessages(chatId, record, [message], revision, number);
    const notice: NewMessage = {
      chatId,
      messageId: message?.id ?? '',
      threadId: '',
      senderName: this.#root.session.profile?.name ?? '',
      preview: text,
      mine: true,
      muted: false,
    };
    const next = bumpChatList(this.#list.chats, notice, chatId);
    if (next) this.#list.chats = next;
    // Scrolled far back, the sent message joins the newest pages: they come again.
    if (record?.skipped && this.histories.get(chatId) === record) await this.loadLatest(chatId);
  }

  async sendFiles(text: string, fileIds: string[], parentId = ''): Promise<void> {
    const chatId = this.activeId;
    if (chatId === null) throw new Error('Select a conversation');
    const epoch = this.#epoch;
    const thread = this.#thread.openThread;
    const revision = this.#thread.countRevision;
    const replyNumber = this.#thread.nextReplyRequest();
    const number = ++this.#messageRequest;
    const message = await api.SendFiles(chatId, parentId, text, fileIds);
    if (epoch !== this.#epoch || !message) return;
    if (parentId) {
      if (thread && this.#thread.openThread === thread && thread.parentId === parentId)
        this.#thread.mergeReplies(thread, [message], replyNumber);
      void this.refreshLatest(chatId);
    } else {
      const record = this.histories.get(chatId);
      if (record)
        record.messages = this.#mergeMessages(chatId, record, [message], revision, number);
    }
    void this.#list.loadChats();
  }

  async act(message: Message, action: string, emoji = '', parentId = ''): Promise<void> {
    if (action === 'edit') {
      if (message.editable && !this.editing) this.editing = { message, parentId };
      return;
    }
    if (action === 'history') {
      this.editHistory = { message, parentId };
      return;
    }
    const chatId = message.chatId;
    const epoch = this.#epoch;
    const thread = this.#thread.openThread;
    await api.MessageAction(chatId, message.id, parentId, action, emoji);
    if (epoch !== this.#epoch) return;
    if (action === 'pin' || action === 'unpin') {
      const pinned = (this.pins.get(chatId) ?? []).filter((id) => id !== message.id);
      this.pins.set(chatId, action === 'pin' ? [...pinned, message.id] : pinned);
    }
    if (parentId) {
      if (
        thread &&
        this.#thread.openThread === thread &&
        thread.chatId === chatId &&
        thread.parentId === parentId
      ) {
        if (action === 'delete') this.#thread.removeReply(thread, message.id);
        else await this.#thread.refreshReply(thread, message.id);
      }
      return;
    }
    if (action === 'delete') {
      this.#deleteLocally(chatId, message.id);
      const open = this.#thread.openThread;
      if (open && open.chatId === chatId && open.parentId === message.id)
        this.#thread.closeThread();
      return;
    }
    const record = this.histories.get(chatId);
    const revision = this.#thread.countRevision;
    const number = ++this.#messageRequest;
    const answer = await api.Message(chatId, message.id);
    if (record && answer && this.#current(epoch, chatId, record)) {
      record.messages = this.#mergeMessages(chatId, record, [answer], revision, number);
    }
  }

  async saveEdit(target: EditTarget, text: string, baseRevision: string): Promise<void> {
    if (this.editing !== target) throw new Error('Editing session ended');
    const epoch = this.#epoch;
    const thread = this.#thread.openThread;
    const revision = this.#thread.countRevision;
    const number = ++this.#messageRequest;
    const replyNumber = this.#thread.nextReplyRequest();
    const chatId = target.message.chatId;
    const answer = await api.EditMessage(
      chatId,
      target.message.id,
      target.parentId,
      text,
      baseRevision,
    );
    if (epoch !== this.#epoch || this.editing !== target || !answer) return;
    if (target.parentId) {
      if (thread && this.#thread.openThread === thread && thread.parentId === target.parentId)
        this.#thread.mergeReplies(thread, [answer], replyNumber);
    } else {
      const record = this.histories.get(chatId);
      if (record) record.messages = this.#mergeMessages(chatId, record, [answer], revision, number);
      else if (thread && this.#thread.openThread === thread && thread.parentId === answer.id)
        thread.parent = answer;
    }
    this.editing = null;
    void this.#list.loadChats();
  }

  /** Closes the edit and edit-history dialogs of one message, or of one reply for a `parentId`. */
  dismissEditTargets(chatId: string, messageId: string, parentId: string): void {
    const hits = (target: EditTarget | null) =>
      !!target &&
      target.message.chatId === chatId &&
      target.message.id === messageId &&
      target.parentId === parentId;
    if (hits(this.editing)) this.editing = null;
    if (hits(this.editHistory)) this.editHistory = null;
  }

  #deleteLocally(chatId: string, messageId: string): void {
    this.dismissEditTargets(chatId, messageId, '');
    const underIt = (target: EditTarget | null) =>
      !!target && target.message.chatId === chatId && target.parentId === messageId;
    if (underIt(this.editing)) this.editing = null;
    if (underIt(this.editHistory)) this.editHistory = null;
    const record = this.histories.get(chatId);
    if (record) {
      record.deleted.add(messageId);
      record.messages = record.messages.filter((message) => message.id !== messageId);
    }
    const thread = this.#thread.openThread;
    if (thread && thread.chatId === chatId && thread.parentId === messageId) {
      thread.parent = deletedPlaceholder(chatId, messageId);
      thread.parentGone = true;
    }
  }

  // ---- The pinned list of the side panel ----------------------------------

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

  // ---- Read marks, visibility and typing -----------------------------------

  markChatSeen(chatId: string): void {
    if (this.activeId !== chatId || !this.conversationVisible || !this.#root.hasFocus()) return;
    if (this.#list.chats.some((chat) => chat.id === chatId && chat.unread !== 0)) {
      this.#list.chats = this.#list.chats.map((chat) =>
        chat.id === chatId ? { ...chat, unread: 0 } : chat,
      );
    }
    const record = this.histories.get(chatId);
    const last = record?.messages.at(-1);
    // Scrolled far back, the newest held message is not the newest one.
    if (last && record?.skipped === 0) api.MarkRead(chatId, last.id).catch(ignore);
  }

  markActiveRead(): void {
    if (this.activeId !== null) this.markChatSeen(this.activeId);
    this.#thread.markSeen();
  }

  setConversationVisible(visible: boolean): void {
    if (!visible) {
      this.editing = null;
      this.editHistory = null;
    }
    const was = this.conversationVisible;
    this.conversationVisible = visible;
    api.SetActiveChat(visible ? (this.activeId ?? '') : '').catch(ignore);
    this.#thread.syncView();
    if (visible && !was && this.#thread.openThread) void this.#thread.resyncThread();
    if (visible) this.markActiveRead();
  }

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
    const focused = this.conversationVisible && this.#root.hasFocus() ? this.activeId : null;
    const next = bumpChatList(this.#list.chats, notice, focused);
    if (next) this.#list.chats = next;
    else void this.#list.loadChats();
    if (notice.chatId === this.activeId) {
      const epoch = this.#epoch;
      await this.refreshLatest(notice.chatId);
      if (epoch === this.#epoch) this.markChatSeen(notice.chatId);
    }
  }

  async #onChanged(notice: ChangedNotice): Promise<void> {
    const { chatId, messageId, parentId } = notice;
    if (notice.accessLost) {
      if (this.editing?.message.chatId === chatId) this.editing = null;
      if (this.editHistory?.message.chatId === chatId) this.editHistory = null;
      return;
    }
    const history = this.editHistory;
    if (
      history &&
      history.message.chatId === chatId &&
      history.message.id === messageId &&
      history.parentId === parentId
    ) {
      this.editHistory = null;
    }
    const epoch = this.#epoch;
    const thread = this.#thread.openThread;
    const record = this.histories.get(chatId);
    try {
      if (parentId) {
        if (
          thread &&
          thread.chatId === chatId &&
          thread.parentId === parentId &&
          thread.replies.some((r) => r.id === messageId)
        ) {
          await this.#thread.refreshReply(thread, messageId);
        }
        return;
      }
      const shown = record?.messages.some((message) => message.id === messageId) ?? false;
      const isParent = !!thread && thread.chatId === chatId && thread.parentId === messageId;
      if (!shown && !isParent) return;
      const number = ++this.#messageRequest;
      const revision = this.#thread.countRevision;
      const answer = await api.Message(chatId, messageId);
      if (epoch !== this.#epoch || this.histories.get(chatId) !== record || !answer) return;
      if (record) {
        record.messages = this.#mergeMessages(chatId, record, [answer], revision, number);
      } else if (
        thread &&
        this.#thread.openThread === thread &&
        thread.parentId === answer.id &&
        compareIds(revisionOf(answer), revisionOf(thread.parent)) >= 0
      ) {
        thread.parent = answer;
      }
    } catch {
      // The next event or opening corrects the view.
    }
  }

  #onDeleted(notice: DeletedMessage): void {
    this.#deleteLocally(notice.chatId, notice.messageId);
  }
}
