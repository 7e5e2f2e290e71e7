// The open thread and the reply counts of thread parents. Replies arrive as
// pages, events and streamed content in any order: each is checked against
// the thread record it was asked for, the request numbers, edit revisions
// and deleted ids, so that a late answer never shows an older state. Reply
// counts are kept per parent with a revision, because a count given by an
// event outranks the one of a page that was asked for before it.
//
// The thread is the top store: it uses the conversation (and the stores
// below it), and the conversation hears nothing of it except through the
// side it implements (threadSide.ts). Sends and actions of replies are here,
// and where the answer to an edit of a reply lands; those of messages are
// the conversation's, and the edits themselves the edit store's.
import * as api from '../bridge';
import type {
  ChangedNotice,
  Message,
  ThreadContentNotice,
  ThreadReplyNotice,
} from '../bridge/types';
import { errorText } from '../util/errors';
import { compareIds, mergeById } from '../util/ids';
import type { ChatListStore } from './chatList.svelte';
import type { ConversationStore } from './conversation.svelte';
import type { EditStore, EditTarget } from './edits.svelte';
import type { SessionEpoch } from './epoch';
import { ThreadRecord, deletedPlaceholder } from './records.svelte';
import { sortReplies } from './replyOrder';
import { replacesShown } from './revision';
import type { ShellStore } from './shell.svelte';
import type { ThreadSide } from './threadSide';

const maxRecentReplyKeys = 1024;

interface CountOverride {
  revision: number;
  count: number | undefined;
  recovering: boolean;
}

function withReplyCount(message: Message, count: number): Message {
  return {
    ...message,
    thread:
      count > 0
        ? {
            replies: count,
            lastReplyAt: message.thread?.lastReplyAt ?? '',
            botStatus: message.thread?.botStatus ?? '',
          }
        : null,
  };
}

function ignore(): void {}

export interface ThreadStoreOptions {
  epoch: SessionEpoch;
  shell: ShellStore;
  list: ChatListStore;
  edits: EditStore;
  conversation: ConversationStore;
  /** Whether the window has the input focus: read marks wait for it. */
  hasFocus: () => boolean;
}

export class ThreadStore implements ThreadSide {
  openThread = $state.raw<ThreadRecord | null>(null);

  readonly #epochs: SessionEpoch;
  readonly #shell: ShellStore;
  readonly #list: ChatListStore;
  readonly #edits: EditStore;
  readonly #conversation: ConversationStore;
  readonly #hasFocus: () => boolean;
  #replyRequest = 0;
  #countRevision = 0;
  #threadOpen = 0;
  #countOverrides = new Map<string, Map<string, CountOverride>>();
  #recentReplyKeys = new Set<string>();

  constructor(options: ThreadStoreOptions) {
    this.#epochs = options.epoch;
    this.#shell = options.shell;
    this.#list = options.list;
    this.#edits = options.edits;
    this.#conversation = options.conversation;
    this.#hasFocus = options.hasFocus;
  }

  get #epoch(): number {
    return this.#epochs.value;
  }

  /** The revision of the reply counts: a request notes it to know which counts came after it. */
  get countRevision(): number {
    return this.#countRevision;
  }

  /** The subscriptions of the thread events. */
  listen(): (() => void)[] {
    return [
      api.on('thread:reply', (n) => this.#onThreadReply(n)),
      api.on('thread:content', (n) => this.#onThreadContent(n)),
      api.on('chat:changed', (n) => this.#onChanged(n)),
    ];
  }

  /** Drops the thread and the counts of the session that ended. */
  reset(): void {
    this.#countOverrides.clear();
    this.#recentReplyKeys.clear();
    this.openThread = null;
  }

  async openThreadFor(chatId: string, parentId: string): Promise<void> {
    const conversation = this.#conversation;
    const epoch = this.#epoch;
    const opening = conversation.activeId !== chatId ? conversation.open(chatId) : undefined;
    const ticket = ++this.#threadOpen;
    if (opening) await opening;
    if (epoch !== this.#epoch || ticket !== this.#threadOpen || conversation.activeId !== chatId)
      return;
    const current = this.openThread;
    if (current && current.chatId === chatId && current.parentId === parentId) return;
    this.#edits.closeForThread();
    this.#shell.closePanel();
    const record = conversation.histories.get(chatId);
    const parent = record?.messages.find((message) => message.id === parentId) ?? null;
    const thread = new ThreadRecord(chatId, parentId, parent);
    this.openThread = thread;
    const revision = this.#countRevision;
    this.syncView();
    if (!parent) {
      api.Message(chatId, parentId).then((answer) => {
        if (this.openThread !== thread || thread.parentGone) return;
        if (conversation.histories.get(chatId)?.deleted.has(parentId)) return;
        thread.parent = answer ? this.withOverride(chatId, answer, revision) : null;
      }, ignore);
    }
    await this.loadReplies();
  }

  closeThread(): void {
    this.#edits.closeForThread();
    this.#threadOpen++;
    if (this.openThread) {
      this.openThread = null;
      this.syncView();
    }
  }

  /** Tells the backend which thread is looked at, if any. */
  syncView(): void {
    const thread = this.openThread;
    const visible = this.#conversation.conversationVisible && thread;
    api.SetThreadView(visible ? thread.chatId : '', visible ? thread.parentId : '').catch(ignore);
  }

  async loadReplies(more = false): Promise<void> {
    const thread = this.openThread;
    if (!thread || thread.loading || (more && !thread.hasMore)) return;
    thread.loading = true;
    thread.error = '';
    const revision = this.#countRevision;
    const number = ++this.#replyRequest;
    const cursor = more ? thread.nextCursor : '';
    try {
      const page = cursor
        ? await api.ThreadRepliesAfter(thread.chatId, thread.parentId, cursor)
        : await api.ThreadReplies(thread.chatId, thread.parentId, 0);
      if (this.openThread === thread) {
        this.mergeReplies(thread, page?.replies ?? [], number);
        thread.hasMore = page?.hasMore ?? false;
        thread.nextCursor = page?.nextCursor ?? '';
        if (!cursor)
          this.#applyPageTotal(thread.chatId, thread.parentId, page?.total ?? 0, revision);
        if (thread.resync.foundMore > number && (thread.total ?? 0) > thread.replies.length)
          thread.hasMore = true;
        this.markSeen();
      }
    } catch (err) {
      thread.error = errorText(err);
    }
    thread.loading = false;
  }

  /** Merges replies answered to request `given` (a new number when left out) into the thread. */
  mergeReplies(thread: ThreadRecord, incoming: Message[], given?: number): void {
    const number = given ?? ++this.#replyRequest;
    const shown = new Map(thread.replies.map((reply) => [reply.id, reply]));
    const kept: Message[] = [];
    for (const reply of incoming) {
      if (thread.deleted.has(reply.id)) continue;
      if ((thread.applied.get(reply.id) ?? 0) > number) continue;
      const current = shown.get(reply.id);
      if (!replacesShown(reply, current)) continue;
      const streamed = thread.streamed.get(reply.id);
      if (streamed && (streamed.number > number || !current)) {
        kept.push({ ...reply, content: streamed.content });
        thread.applied.set(reply.id, streamed.number);
      } else {
        kept.push(reply);
        thread.applied.set(reply.id, number);
      }
    }
    thread.replies = sortReplies(
      mergeById(thread.replies, kept).filter((reply) => !thread.deleted.has(reply.id)),
    );
  }

  removeReply(thread: ThreadRecord, replyId: string): void {
    this.#edits.dismiss(thread.chatId, replyId, thread.parentId);
    thread.deleted.add(replyId);
    if (thread.replies.some((reply) => reply.id === replyId))
      thread.replies = thread.replies.filter((reply) => reply.id !== replyId);
  }

  async refreshReply(thread: ThreadRecord, replyId: string): Promise<void> {
    const number = ++this.#replyRequest;
    try {
      const answer = await api.ThreadReply(thread.chatId, thread.parentId, replyId);
      if (this.openThread !== thread) return;
      if (answer === null || answer === undefined) {
        const newer =
          (thread.applied.get(replyId) ?? 0) > number ||
          (thread.streamed.get(replyId)?.number ?? 0) > number;
        if (!newer) this.removeReply(thread, replyId);
      } else if (answer.id === replyId && answer.chatId === thread.chatId) {
        this.mergeReplies(thread, [answer], number);
      }
    } catch {
      // The next event or resynchronisation corrects the reply.
    }
  }

  async sendReply(text: string): Promise<void> {
    const start = this.openThread;
    if (!start) return;
    const epoch = this.#epoch;
    const number = ++this.#replyRequest;
    const reply = await api.SendThreadReply(start.chatId, start.parentId, text);
    if (!reply || epoch !== this.#epoch || start.deleted.has(reply.id)) return;
    const current = this.openThread;
    const same =
      !!current && current.chatId === start.chatId && current.parentId === start.parentId;
    const known =
      start.replies.some((r) => r.id === reply.id) ||
      (same && current.replies.some((r) => r.id === reply.id));
    if (current === start) this.mergeReplies(start, [reply], number);
    if (known) return;
    if (this.#recentReplyKeys.has(`${start.chatId}:${start.parentId}:${reply.id}`)) return;
    if (same && current.deleted.has(reply.id)) return;
    const parent =
      this.#conversation.histories
        .get(start.chatId)
        ?.messages.find((m) => m.id === start.parentId) ?? start.parent;
    const base =
      (same ? current.total : undefined) ??
      (parent ? (parent.thread?.replies ?? 0) : undefined) ??
      start.total ??
      0;
    this.setReplyCount(start.chatId, start.parentId, base + 1);
  }

  /** Sends files as a reply under parentId in the open conversation. */
  async sendFiles(text: string, fileIds: string[], parentId: string): Promise<void> {
    const conversation = this.#conversation;
    const chatId = conversation.activeId;
    if (chatId === null) throw new Error('Select a conversation');
    const epoch = this.#epoch;
    const thread = this.openThread;
    const number = ++this.#replyRequest;
    const message = await api.SendFiles(chatId, parentId, text, fileIds);
    if (epoch !== this.#epoch || !message) return;
    if (thread && this.openThread === thread && thread.parentId === parentId)
      this.mergeReplies(thread, [message], number);
    void conversation.refreshLatest(chatId);
    void this.#list.loadChats();
  }

  /** Acts on a reply under parentId; the conversation acts on messages. */
  async act(message: Message, action: string, emoji: string, parentId: string): Promise<void> {
    const conversation = this.#conversation;
    if (action === 'edit') return this.#edits.beginEdit(message, parentId);
    if (action === 'history') return this.#edits.showEditHistory(message, parentId);
    const chatId = message.chatId;
    const epoch = this.#epoch;
    const thread = this.openThread;
    await api.MessageAction(chatId, message.id, parentId, action, emoji);
    if (epoch !== this.#epoch) return;
    if (action === 'pin' || action === 'unpin')
      conversation.notePinned(chatId, message.id, action === 'pin');
    if (
      thread &&
      this.openThread === thread &&
      thread.chatId === chatId &&
      thread.parentId === parentId
    ) {
      if (action === 'delete') this.removeReply(thread, message.id);
      else await this.refreshReply(thread, message.id);
    }
  }

  /**
   * Where the answer to an edit of a reply lands (see EditStore.saveEdit):
   * among the replies of the thread open now, while it stays open.
   */
  editLanding(target: EditTarget): (answer: Message) => void {
    const thread = this.openThread;
    const number = ++this.#replyRequest;
    return (answer) => {
      if (thread && this.openThread === thread && thread.parentId === target.parentId)
        this.mergeReplies(thread, [answer], number);
    };
  }

  /** Brings the open thread up to date after the stream or the view comes back. */
  async resyncThread(): Promise<void> {
    const thread = this.openThread;
    if (!thread) return;
    if (thread.resync.running) {
      thread.resync.again = true;
      return;
    }
    thread.resync.running = true;
    try {
      do {
        thread.resync.again = false;
        const revision = this.#countRevision;
        const number = ++this.#replyRequest;
        const ids = thread.replies.map((reply) => reply.id);
        const latest = api.ThreadLatestReplies(thread.chatId, thread.parentId).then((page) => {
          if (this.openThread !== thread) return;
          this.mergeReplies(thread, page?.replies ?? [], number);
          const total = page?.total ?? 0;
          this.#applyPageTotal(thread.chatId, thread.parentId, total, revision);
          if (total > thread.replies.length) {
            thread.resync.foundMore = number;
            if (!thread.hasMore) {
              thread.hasMore = true;
              thread.nextCursor = '';
            }
          }
        }, ignore);
        const worker = async () => {
          while (ids.length > 0 && this.openThread === thread)
            await this.refreshReply(thread, ids.shift() as string);
        };
        await Promise.all([latest, ...Array.from({ length: Math.min(4, ids.length) }, worker)]);
      } while (this.openThread === thread && thread.resync.again);
    } finally {
      thread.resync.running = false;
    }
  }

  /** Marks the open thread read when all of it is loaded and looked at. */
  markSeen(): void {
    const thread = this.openThread;
    if (!this.#conversation.conversationVisible || !thread || thread.hasMore) return;
    if (
      (thread.total ?? 0) > thread.replies.length ||
      thread.replies.length === 0 ||
      !this.#hasFocus()
    )
      return;
    api.MarkThreadRead(thread.parentId, thread.replies[thread.replies.length - 1].id).catch(ignore);
  }

  // ---- What the conversation tells the thread (ThreadSide) -----------------

  historyMerged(chatId: string, messages: Message[]): void {
    const thread = this.openThread;
    if (thread && thread.chatId === chatId) {
      const parent = messages.find((message) => message.id === thread.parentId);
      if (parent) {
        thread.parent = parent;
        thread.total = parent.thread?.replies ?? 0;
      }
    }
  }

  conversationLeft(): void {
    this.closeThread();
  }

  messageDeleted(chatId: string, messageId: string): void {
    const thread = this.openThread;
    if (thread && thread.chatId === chatId && thread.parentId === messageId) {
      thread.parent = deletedPlaceholder(chatId, messageId);
      thread.parentGone = true;
    }
  }

  closeThreadOf(chatId: string, messageId: string): void {
    if (this.isOpenOn(chatId, messageId)) this.closeThread();
  }

  isOpenOn(chatId: string, messageId: string): boolean {
    const thread = this.openThread;
    return !!thread && thread.chatId === chatId && thread.parentId === messageId;
  }

  mark(): object | null {
    return this.openThread;
  }

  parentAnswered(mark: object | null, answer: Message): void {
    const thread = this.openThread;
    if (!thread || thread !== mark || thread.parentId !== answer.id) return;
    if (replacesShown(answer, thread.parent)) thread.parent = answer;
  }

  // ---- Reply counts --------------------------------------------------------

  setReplyCount(chatId: string, parentId: string, count: number): void {
    let overrides = this.#countOverrides.get(chatId);
    if (!overrides) this.#countOverrides.set(chatId, (overrides = new Map()));
    overrides.set(parentId, { revision: ++this.#countRevision, count, recovering: false });
    this.#conversation.changeHeld(chatId, parentId, (message) => withReplyCount(message, count));
    const thread = this.openThread;
    if (thread && thread.chatId === chatId && thread.parentId === parentId) {
      thread.total = count;
      if (thread.parent && thread.parent.id === parentId)
        thread.parent = withReplyCount(thread.parent, count);
    }
  }

  /** The message with the reply count that came after `revision`, if one did. */
  withOverride(chatId: string, message: Message, revision: number): Message {
    const override = this.#countOverrides.get(chatId)?.get(message.id);
    if (override && override.count !== undefined && override.revision > revision)
      return withReplyCount(message, override.count);
    return message;
  }

  /**
   * A message of a page asked for at `revision`, as it joins its history: a
   * count being recovered settles on the one it carries, and a count that
   * came after the request wins over it.
   */
  countedMessage(chatId: string, message: Message, revision: number): Message {
    const override = this.#countOverrides.get(chatId)?.get(message.id);
    if (override?.recovering && override.revision <= revision) {
      this.setReplyCount(chatId, message.id, message.thread?.replies ?? 0);
    }
    return this.withOverride(chatId, message, revision);
  }

  #applyPageTotal(chatId: string, parentId: string, total: number, revision: number): void {
    const override = this.#countOverrides.get(chatId)?.get(parentId);
    if (!override || override.revision <= revision) this.setReplyCount(chatId, parentId, total);
  }

  async #recoverReplyCount(chatId: string, parentId: string): Promise<void> {
    const histories = this.#conversation.histories;
    const epoch = this.#epoch;
    const record = histories.get(chatId);
    const thread = this.openThread;
    const parent =
      record?.messages.find((message) => message.id === parentId) ??
      (thread && thread.chatId === chatId && thread.parentId === parentId ? thread.parent : null);
    let overrides = this.#countOverrides.get(chatId);
    if (!overrides) this.#countOverrides.set(chatId, (overrides = new Map()));
    const override: CountOverride = {
      revision: ++this.#countRevision,
      count: parent ? (parent.thread?.replies ?? 0) : overrides.get(parentId)?.count,
      recovering: true,
    };
    overrides.set(parentId, override);
    try {
      const answer = await api.Message(chatId, parentId);
      if (epoch !== this.#epoch || histories.get(chatId) !== record) return;
      if (this.#countOverrides.get(chatId)?.get(parentId) !== override) return;
      if (answer && answer.chatId === chatId && answer.id === parentId) {
        this.setReplyCount(chatId, parentId, answer.thread?.replies ?? 0);
      }
    } catch {
      // A later merge of the parent settles the count.
    }
  }

  // ---- Thread events -------------------------------------------------------

  /** A reply changed: the open thread fetches it again; the conversation follows messages. */
  #onChanged(notice: ChangedNotice): void {
    const { chatId, messageId, parentId } = notice;
    if (notice.accessLost || !parentId) return;
    const thread = this.openThread;
    if (
      thread &&
      thread.chatId === chatId &&
      thread.parentId === parentId &&
      thread.replies.some((r) => r.id === messageId)
    ) {
      void this.refreshReply(thread, messageId);
    }
  }

  #onThreadReply(notice: ThreadReplyNotice): void {
    const key = `${notice.chatId}:${notice.parentId}:${notice.replyId}`;
    this.#recentReplyKeys.delete(key);
    this.#recentReplyKeys.add(key);
    if (this.#recentReplyKeys.size > maxRecentReplyKeys) {
      this.#recentReplyKeys.delete(this.#recentReplyKeys.values().next().value as string);
    }
    if (!notice.deleted && notice.count <= 0)
      void this.#recoverReplyCount(notice.chatId, notice.parentId);
    else this.setReplyCount(notice.chatId, notice.parentId, notice.count);
    const thread = this.openThread;
    if (thread && thread.chatId === notice.chatId && thread.parentId === notice.parentId) {
      if (notice.deleted) this.removeReply(thread, notice.replyId);
      else void this.refreshReply(thread, notice.replyId);
    }
  }

  #onThreadContent(notice: ThreadContentNotice): void {
    const thread = this.openThread;
    if (!thread || thread.chatId !== notice.chatId || thread.parentId !== notice.parentId) return;
    const replyId = notice.replyId;
    if (thread.deleted.has(replyId)) return;
    const held = thread.streamed.get(replyId);
    const sequenced = notice.sequence !== '' && notice.sequence !== '0';
    if (sequenced && held?.sequence && compareIds(notice.sequence, held.sequence) <= 0) return;
    const number = ++this.#replyRequest;
    thread.streamed.set(replyId, {
      content: notice.content,
      sequence: sequenced ? notice.sequence : (held?.sequence ?? ''),
      number,
    });
    const shown = thread.replies.find((reply) => reply.id === replyId);
    if (shown) {
      this.mergeReplies(thread, [{ ...shown, content: notice.content }], number);
    } else if (!thread.fetching.has(replyId)) {
      thread.fetching.add(replyId);
      void this.refreshReply(thread, replyId).finally(() => thread.fetching.delete(replyId));
    }
  }
}
