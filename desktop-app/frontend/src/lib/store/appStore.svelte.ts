// The page's state, in stores that share one session epoch: the shell (the
// view, the side panel, toasts), the preferences (theme, message display,
// drafts, recent emoji), the session (profile, sign-in flows, the stream's
// state), the conversation list, the edits, the open conversation and the
// open thread. This root owns them, starts and stops the event
// subscriptions and ends a session for all of them at once; components read
// the store they need.
//
// The stores depend one way, each only on those below it, and change another
// store only by calling it, never by writing its fields:
//   shell  <  preferences  <  session  <  conversation list  <  edits
//     <  conversation  <  thread
// What a lower store must have done above it goes up through callbacks the
// root registers here: the shell's and the session's hooks, the edits'
// landing, and the thread's side that the conversation is given. Flows that
// span the conversation and its thread (the view shown or hidden, the read
// marks of both) are the root's own. layers.test.ts holds this.
import * as api from '../bridge';
import type { Message, OpenTarget } from '../bridge/types';
import { ChatListStore } from './chatList.svelte';
import { ConversationStore } from './conversation.svelte';
import { EditStore, type EditTarget } from './edits.svelte';
import { SessionEpoch } from './epoch';
import { takeHeadStart } from './headStart';
import { PreferencesStore } from './preferences.svelte';
import { SessionStore } from './session.svelte';
import { ShellStore } from './shell.svelte';
import { ThreadStore } from './thread.svelte';

export type { TypistEntry } from './records.svelte';
export type { EditTarget } from './edits.svelte';
export type { Toast } from './shell.svelte';
export { HistoryRecord, ThreadRecord } from './records.svelte';
export { keyringNotice, lapsedNotice, sessionEndedNotice, SessionStore } from './session.svelte';
export { draftSaveDelayMs, PreferencesStore } from './preferences.svelte';
export { ShellStore } from './shell.svelte';
export { ChatListStore } from './chatList.svelte';
export { EditStore } from './edits.svelte';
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
  readonly shell: ShellStore;
  readonly preferences: PreferencesStore;
  readonly session: SessionStore;
  readonly chatList: ChatListStore;
  readonly edits: EditStore;
  readonly conversation: ConversationStore;
  readonly thread: ThreadStore;
  /** Whether the window has the input focus: read marks wait for it. */
  readonly hasFocus: () => boolean;

  #unsubscribe: (() => void)[] = [];

  constructor(options: StoreOptions = {}) {
    this.hasFocus =
      options.hasFocus ?? (() => typeof document !== 'undefined' && document.hasFocus());
    const epoch = this.epoch;
    this.shell = new ShellStore({ showingPanel: () => this.thread.closeThread() });
    this.preferences = new PreferencesStore(this.shell);
    this.session = new SessionStore(epoch, this.preferences, {
      signedIn: () => this.chatList.loadChats(),
      endSession: () => this.resetSession(),
      reconnected: () => this.#catchUp(),
    });
    this.chatList = new ChatListStore(epoch);
    this.edits = new EditStore(epoch, this.chatList, (target) => this.#editLanding(target));
    const below = {
      epoch,
      shell: this.shell,
      list: this.chatList,
      edits: this.edits,
      hasFocus: this.hasFocus,
    };
    this.conversation = new ConversationStore({ ...below, session: this.session });
    this.thread = new ThreadStore({ ...below, conversation: this.conversation });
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
      ...this.edits.listen(),
      ...this.conversation.listen(),
      ...this.thread.listen(),
      ...this.session.listen(),
      api.on('chat:open', (target) => this.#show(target)),
    ];
    return api.ready();
  }

  /** Drops everything of the session at once; no backend call. */
  resetSession(): void {
    this.epoch.next();
    this.edits.reset();
    this.conversation.reset();
    this.thread.reset();
    this.chatList.reset();
    this.session.reset();
    this.preferences.reset();
    this.shell.reset();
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

  /**
   * Where the answer to an edit lands: a reply's in the open thread, a
   * message's in its conversation's history.
   */
  #editLanding(target: EditTarget): (answer: Message) => void {
    return target.parentId
      ? this.thread.editLanding(target)
      : this.conversation.editLanding(target);
  }

  /**
   * Shows what the backend asked for (a notification was clicked): the
   * conversations' view, with a thread, or a conversation and its composer.
   */
  #show(target: OpenTarget): void {
    this.shell.showView('chats');
    if (target.threadId) void this.thread.openThreadFor(target.chatId, target.threadId);
    else {
      this.conversation.focusComposer(target.chatId, true);
      void this.conversation.open(target.chatId);
    }
  }
}
