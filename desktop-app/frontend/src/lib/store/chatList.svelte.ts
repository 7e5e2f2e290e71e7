// The conversation list: its pages, its loading state and the per-chat
// preferences. It shares the session epoch with the other stores, so a page
// that answers for an old session is dropped. It reaches no other store: the
// conversation store above it opens chats and tells it what changed through
// its update methods (listed, bumped, markedRead).
import * as api from '../bridge';
import type { Chat, ChatPage } from '../bridge/types';
import { bumpChatList, type ChatNotice } from '../util/chatList';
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
  /** A first page asked for ahead, for the next first-page load of its session. */
  #ahead: { page: Promise<ChatPage | null>; epoch: number } | null = null;
  /** The list shows (or is loading) a page asked for ahead. */
  #aheadUsed = false;
  /** The first page is asked for again once the load under way ends. */
  #again = false;

  constructor(epoch: SessionEpoch) {
    this.#epoch = epoch;
  }

  /** Fetches the first page of conversations, or the next one for `more`. */
  async loadChats(more = false): Promise<void> {
    if (this.chatsLoading || (more && this.chatsNext === 0)) return;
    const epoch = this.#epoch.value;
    let ahead: Promise<ChatPage | null> | null = null;
    if (!more && this.#ahead !== null) {
      if (this.#ahead.epoch === epoch) ahead = this.#ahead.page;
      this.#ahead = null;
      this.#aheadUsed = ahead !== null;
    }
    this.chatsLoading = true;
    this.chatsError = '';
    try {
      const page: ChatPage =
        (ahead ? await ahead : null) ?? (await api.Chats(more ? this.chatsNext : 0));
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
    if (!this.#epoch.holds(epoch)) return;
    this.chatsLoading = false;
    if (this.#again) {
      this.#again = false;
      void this.loadChats();
    }
  }

  /** Gives the next first-page load of this session a page already asked for. */
  useAhead(page: Promise<ChatPage | null>): void {
    this.#ahead = { page, epoch: this.#epoch.value };
  }

  /**
   * Events that may change the list came before the page could hear them
   * in order with the list's answer: a page asked for ahead may already hold
   * them, or miss them. It is not used, and if it is shown, or being loaded,
   * the first page is asked for afresh.
   */
  aheadStale(): void {
    this.#ahead = null;
    if (!this.#aheadUsed) return;
    this.#aheadUsed = false;
    if (this.chatsLoading) this.#again = true;
    else void this.loadChats();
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

  /** A conversation opened that may not be listed yet: it joins the top of the list. */
  listed(chat: Chat): void {
    if (!this.chats.some((listed) => listed.id === chat.id)) this.chats = [chat, ...this.chats];
  }

  /**
   * A message came to a conversation: it gets the preview and moves up (see
   * bumpChatList), counted unread unless it is `readId`'s, the one being read.
   * False when the conversation is not listed; the list is then not changed.
   */
  bumped(notice: ChatNotice, readId: string | null): boolean {
    const next = bumpChatList(this.chats, notice, readId);
    if (next) this.chats = next;
    return next !== null;
  }

  /** A conversation was read: its count of unread messages goes. */
  markedRead(chatId: string): void {
    if (this.chats.some((chat) => chat.id === chatId && chat.unread !== 0))
      this.chats = this.chats.map((chat) => (chat.id === chatId ? { ...chat, unread: 0 } : chat));
  }

  /** The user left a conversation: it goes from the list. */
  removed(chatId: string): void {
    this.chats = this.chats.filter((listed) => listed.id !== chatId);
  }

  /** Drops the list of the session that ended. */
  reset(): void {
    this.#ahead = null;
    this.#aheadUsed = false;
    this.#again = false;
    this.chats = [];
    this.chatsNext = 0;
    this.chatsLoading = false;
    this.chatsError = '';
  }
}
