// The page's state, in four stores that share one session epoch: the
// session (profile, sign-in flows, navigation, toasts, preferences, drafts),
// the conversation list, the open conversation and the open thread. This
// root owns them, starts and stops the event subscriptions and ends a
// session for all four at once; components read the store they need.
//
// The stores depend one way, each only on those below it:
//   session  <  conversation list  <  conversation  <  thread
// What a lower store must have done above it goes up through callbacks the
// root registers here: the session's hooks, and the thread's side that the
// conversation is given. Flows that span the conversation and its thread
// (the view shown or hidden, the read marks of both) are the root's own.
// layers.test.ts holds this.
import * as api from '../bridge';
import type { OpenTarget } from '../bridge/types';
import { ChatListStore } from './chatList.svelte';
import { ConversationStore } from './conversation.svelte';
import { SessionEpoch } from './epoch';
import { takeHeadStart } from './headStart';
import { SessionStore } from './session.svelte';
import { ThreadStore } from './thread.svelte';

export type { EditTarget, Toast, TypistEntry } from './records.svelte';
export { HistoryRecord, ThreadRecord } from './records.svelte';
export {
  draftSaveDelayMs,
  keyringNotice,
  lapsedNotice,
  sessionEndedNotice,
  SessionStore,
} from './session.svelte';
export { ChatListStore } from './chatList.svelte';
export { ConversationStore } from './conversation.svelte';
export { heldAtMost } from './historyWindow';
export { ThreadStore } from './thread.svelte';

export interface StoreOptions {
  /** Whether the window has the input focus. */
  hasFocus?: () => boolean;
}

export class AppStore {
  /** Moved on by every change of session; each store's answers check it. */
  readonly epoch = new SessionEpoch();
  readonly session: SessionStore;
  readonly chatList: ChatListStore;
  readonly conversation: ConversationStore;
  readonly thread: ThreadStore;
  /** Whether the window has the input focus: read marks wait for it. */
  readonly hasFocus: () => boolean;

  #unsubscribe: (() => void)[] = [];

  constructor(options: StoreOptions = {}) {
    this.hasFocus =
      options.hasFocus ?? (() => typeof document !== 'undefined' && document.hasFocus());
    const epoch = this.epoch;
    this.session = new SessionStore(epoch, {
      signedIn: () => this.chatList.loadChats(),
      endSession: () => this.resetSession(),
      showingPanel: () => this.thread.closeThread(),
      reconnected: () => this.#catchUp(),
      opened: (target) => this.#show(target),
    });
    this.chatList = new ChatListStore(epoch);
    this.conversation = new ConversationStore(epoch, this.session, this.chatList, this.hasFocus);
    this.thread = new ThreadStore({
      epoch,
      session: this.session,
      list: this.chatList,
      conversation: this.conversation,
      hasFocus: this.hasFocus,
    });
    this.conversation.attachThread(this.thread);
  }

  /**
   * Subscribes the events, restores the saved session and loads the first
   * conversations; with the answers the page's entry asked for ahead, when
   * it did.
   */
  async start(): Promise<void> {
    const ahead = takeHeadStart();
    if (!ahead) {
      this.subscribeEvents();
      await this.session.restore();
      return;
    }
    // The events the shell held back reach the page when it says it is
    // ready, before the shell answers that. The list page asked for ahead
    // was answered before them, so any of them that may change the list
    // makes it asked for again (the backend drops its own page made ahead
    // on the same events).
    let heard = false;
    const hearing = api.eventNames
      .filter((name) => name !== 'stream:status' && name !== 'chat:typing')
      .map((name) => api.on(name, () => (heard = true)));
    this.chatList.useAhead(ahead.firstPage);
    void this.subscribeEvents().then(() => {
      for (const unsubscribe of hearing) unsubscribe();
      if (heard) this.chatList.aheadStale();
    });
    await this.session.restore(ahead.restored);
  }

  stop(): void {
    this.thread.closeThread();
    for (const unsubscribe of this.#unsubscribe) unsubscribe();
    this.#unsubscribe = [];
  }

  /** Subscribes the events; resolves once the shell has answered that the page is ready. */
  subscribeEvents(): Promise<void> {
    this.stop();
    this.#unsubscribe = [
      ...this.conversation.listen(),
      ...this.thread.listen(),
      ...this.session.listen(),
    ];
    return api.ready();
  }

  /** Drops everything of the session at once; no backend call. */
  resetSession(): void {
    this.epoch.next();
    this.conversation.reset();
    this.thread.reset();
    this.chatList.reset();
    this.session.reset();
  }

  /** Marks what is on screen read: the open conversation, then the open thread. */
  markActiveRead(): void {
    const activeId = this.conversation.activeId;
    if (activeId !== null) this.conversation.markChatSeen(activeId);
    this.thread.markSeen();
  }

  /** Follows the conversation view being shown or hidden (another view took its place). */
  setConversationVisible(visible: boolean): void {
    const was = this.conversation.conversationVisible;
    this.conversation.setVisible(visible);
    this.thread.syncView();
    if (visible && !was && this.thread.openThread) void this.thread.resyncThread();
    if (visible) this.markActiveRead();
  }

  /** The stream is back: what arrived meanwhile is fetched, then marked read. */
  #catchUp(): void {
    const { chatList: list, conversation, thread } = this;
    const epoch = this.epoch.value;
    const refreshed: Promise<unknown>[] = [list.loadChats()];
    if (conversation.activeId !== null)
      refreshed.push(conversation.refreshLatest(conversation.activeId));
    if (thread.openThread) refreshed.push(thread.resyncThread());
    // What arrived while the stream was down is on screen now: mark it read
    // as opening the conversation does, after the list's counts are in.
    void Promise.allSettled(refreshed).then(() => {
      if (this.epoch.holds(epoch)) this.markActiveRead();
    });
  }

  /** Shows what the backend asked for: a thread, or a conversation with its composer. */
  #show(target: OpenTarget): void {
    if (target.threadId) void this.thread.openThreadFor(target.chatId, target.threadId);
    else {
      this.conversation.focusComposer(target.chatId, true);
      void this.conversation.open(target.chatId);
    }
  }
}
