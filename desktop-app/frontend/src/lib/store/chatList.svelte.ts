// The conversation list: its pages, its loading state and the per-chat
// preferences. It shares the session epoch with the other stores, so a page
// that answers for an old session is dropped.
import * as api from '../bridge';
import type { Chat, ChatPage } from '../bridge/types';
import { errorText } from '../util/errors';
import type { AppStore } from './appStore.svelte';

export class ChatListStore {
  chats = $state.raw<Chat[]>([]);
  chatsNext = $state(0);
  chatsLoading = $state(false);
  chatsError = $state('');
  unreadTotal = $derived(
    this.chats.reduce((sum, chat) => (chat.muted ? sum : sum + Math.max(0, chat.unread)), 0),
  );

  #root: AppStore;

  constructor(root: AppStore) {
    this.#root = root;
  }

  /** Fetches the first page of conversations, or the next one for `more`. */
  async loadChats(more = false): Promise<void> {
    if (this.chatsLoading || (more && this.chatsNext === 0)) return;
    const epoch = this.#root.epoch.value;
    this.chatsLoading = true;
    this.chatsError = '';
    try {
      const page: ChatPage = await api.Chats(more ? this.chatsNext : 0);
      if (this.#root.epoch.holds(epoch)) {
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
      if (this.#root.epoch.holds(epoch)) this.chatsError = errorText(err);
    }
    if (this.#root.epoch.holds(epoch)) this.chatsLoading = false;
  }

  async chatPreference(chatId: string, action: 'pin' | 'unpin' | 'mute' | 'unmute'): Promise<void> {
    const epoch = this.#root.epoch.value;
    await api.WorkspaceChatPreference(chatId, action);
    if (!this.#root.epoch.holds(epoch)) return;
    this.chats = this.chats.map((chat) => {
      if (chat.id !== chatId) return chat;
      if (action === 'pin' || action === 'unpin') return { ...chat, pinned: action === 'pin' };
      return { ...chat, muted: action === 'mute' };
    });
    void this.loadChats();
  }

  async openKnownChat(chat: Chat): Promise<void> {
    if (!this.chats.some((listed) => listed.id === chat.id)) this.chats = [chat, ...this.chats];
    await this.#root.conversation.open(chat.id);
  }

  /** Drops the list of the session that ended. */
  reset(): void {
    this.chats = [];
    this.chatsNext = 0;
    this.chatsLoading = false;
    this.chatsError = '';
  }
}
