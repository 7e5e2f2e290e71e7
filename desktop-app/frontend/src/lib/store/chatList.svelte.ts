// The conversation list: its pages, its loading state and the per-chat
// preferences. It shares the session epoch with the other stores, so a page
// that answers for an old session is dropped. It sits above the session and
// reaches no other store: the conversation store above it opens chats.
import * as api from '../bridge';
import type { Chat, ChatPage } from '../bridge/types';
import { errorText } from '../util/errors';
import type { SessionEpoch } from './epoch';

export class ChatListStore {
  chats = $state.raw<Chat[]>([]);
  chatsNext = $state(0);
  chatsLoading = $state(false);
  chatsError = $state('');
  unreadTotal = $derived(
    this.chats.reduce((sum, chat) => (chat.muted ? sum : sum + Math.max(0, chat.unread)), 0),
  );

  readonly #epoch: SessionEpoch;

  constructor(epoch: SessionEpoch) {
    this.#epoch = epoch;
  }

  /** Fetches the first page of conversations, or the next one for `more`. */
  async loadChats(more = false): Promise<void> {
    if (this.chatsLoading || (more && this.chatsNext === 0)) return;
    const epoch = this.#epoch.value;
    this.chatsLoading = true;
    this.chatsError = '';
    try {
      const page: ChatPage = await api.Chats(more ? this.chatsNext : 0);
      if (this.#epoch.holds(epoch)) {
        const rows = page?.chats ?? [];
        if (more) {
          const listed = new Set(this.chats.map((chat) => chat.id));
          this.chats = [...this.chats, ...rows.filter((chat) => !listed.has(chat.id))];
        } else {
          this.chats = rows;
        }
        this.chatsNext = page?.nextOffset ?? 0;
      }
    } catch (err) {
      if (this.#epoch.holds(epoch)) this.chatsError = errorText(err);
    }
    if (this.#epoch.holds(epoch)) this.chatsLoading = false;
  }

  async chatPreference(chatId: string, action: 'pin' | 'unpin' | 'mute' | 'unmute'): Promise<void> {
    const epoch = this.#epoch.value;
    await api.WorkspaceChatPreference(chatId, action);
    if (!this.#epoch.holds(epoch)) return;
    this.chats = this.chats.map((chat) => {
      if (chat.id !== chatId) return chat;
      if (action === 'pin' || action === 'unpin') return { ...chat, pinned: action === 'pin' };
      return { ...chat, muted: action === 'mute' };
    });
    void this.loadChats();
  }

  /** Drops the list of the session that ended. */
  reset(): void {
    this.chats = [];
    this.chatsNext = 0;
    this.chatsLoading = false;
    this.chatsError = '';
  }
}
