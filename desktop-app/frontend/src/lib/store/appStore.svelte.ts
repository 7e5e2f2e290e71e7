// The page's state, in four stores that share one session epoch: the
// session (profile, sign-in flows, navigation, toasts, preferences, drafts),
// the conversation list, the open conversation and the open thread. This
// root owns them, starts and stops the event subscriptions and ends a
// session for all four at once; components read the store they need.
import * as api from '../bridge';
import { ChatListStore } from './chatList.svelte';
import { ConversationStore } from './conversation.svelte';
import { SessionEpoch } from './epoch';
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
export { ConversationStore, heldAtMost } from './conversation.svelte';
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
    this.session = new SessionStore(this);
    this.chatList = new ChatListStore(this);
    this.conversation = new ConversationStore(this);
    this.thread = new ThreadStore(this);
  }

  /** Subscribes the events, restores the saved session and loads the first conversations. */
  async start(): Promise<void> {
    this.subscribeEvents();
    await this.session.restore();
  }

  stop(): void {
    this.thread.closeThread();
    for (const unsubscribe of this.#unsubscribe) unsubscribe();
    this.#unsubscribe = [];
  }

  subscribeEvents(): void {
    this.stop();
    this.#unsubscribe = [
      ...this.conversation.listen(),
      ...this.thread.listen(),
      ...this.session.listen(),
    ];
    void api.ready();
  }

  /** Drops everything of the session at once; no backend call. */
  resetSession(): void {
    this.epoch.next();
    this.conversation.reset();
    this.thread.reset();
    this.chatList.reset();
    this.session.reset();
  }
}
