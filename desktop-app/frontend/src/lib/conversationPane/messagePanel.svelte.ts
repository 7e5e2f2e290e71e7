// The right-hand pane's state: one message, the pinned messages, or a search
// in one conversation. Every load raises the request number; an answer is
// used only while the panel lives and the request, the session and the
// panel's target are the ones it began with.
import * as api from '../bridge';
import type { Message } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { errorText } from '../util/errors';

export type PanelMode = 'single' | 'pinned' | 'search';

export interface PanelTarget {
  chatId: string;
  targetId: string;
  pinned: boolean;
}

export type PanelAction = (
  message: Message,
  action: string,
  emoji?: string,
) => Promise<void> | void;

export const panelTitles: Record<PanelMode, string> = {
  single: 'Message',
  pinned: 'Pinned messages',
  search: 'Search',
};

export function panelMode(target: PanelTarget): PanelMode {
  if (target.targetId) return 'single';
  return target.pinned ? 'pinned' : 'search';
}

/** "3+ results for “query”": the count line of a finished search. */
export function resultCount(count: number, more: boolean, query: string): string {
  return `${count}${more ? '+' : ''} result${count === 1 ? '' : 's'} for “${query}”`;
}

interface Ticket {
  number: number;
  sessionKey: number;
  target: PanelTarget;
}

export class MessagePanelModel {
  query = $state('');
  submitted = $state('');
  results = $state.raw<Message[]>([]);
  cursor = $state('');
  loading = $state(false);
  error = $state('');

  #store: AppStore;
  #target: () => PanelTarget;
  #alive = true;
  #request = 0;

  constructor(store: AppStore, target: () => PanelTarget) {
    this.#store = store;
    this.#target = target;
  }

  get mode(): PanelMode {
    return panelMode(this.#target());
  }

  close(): void {
    this.#alive = false;
  }

  #ticket(): Ticket {
    return {
      number: ++this.#request,
      sessionKey: this.#store.session.sessionKey,
      target: { ...this.#target() },
    };
  }

  #valid(ticket: Ticket, latest = true): boolean {
    const now = this.#target();
    return (
      this.#alive &&
      (!latest || ticket.number === this.#request) &&
      ticket.sessionKey === this.#store.session.sessionKey &&
      ticket.target.chatId === now.chatId &&
      ticket.target.targetId === now.targetId &&
      ticket.target.pinned === now.pinned
    );
  }

  async #run(
    fresh: boolean,
    fetch: (target: PanelTarget) => Promise<{ messages: Message[]; next: string }>,
  ): Promise<void> {
    const ticket = this.#ticket();
    this.error = '';
    if (fresh) {
      this.results = [];
      this.cursor = '';
    }
    this.loading = true;
    try {
      const page = await fetch(ticket.target);
      if (!this.#valid(ticket)) return;
      if (fresh) {
        this.results = page.messages;
      } else {
        const listed = new Set(this.results.map((message) => message.id));
        this.results = [
          ...this.results,
          ...page.messages.filter((message) => !listed.has(message.id)),
        ];
      }
      this.cursor = page.next;
    } catch (err) {
      if (this.#valid(ticket)) this.error = errorText(err);
    } finally {
      if (this.#valid(ticket)) this.loading = false;
    }
  }

  /** The mode's own load: the one message, or the pinned list. Search waits for a query. */
  load(): Promise<void> {
    const store = this.#store;
    switch (this.mode) {
      case 'single':
        return this.#run(true, async ({ chatId, targetId }) => {
          const message = await api.Message(chatId, targetId);
          return { messages: message ? [message] : [], next: '' };
        });
      case 'pinned':
        return this.#run(true, async ({ chatId }) => ({
          messages: await store.conversation.pinnedMessages(chatId),
          next: '',
        }));
      default:
        return Promise.resolve();
    }
  }

  retry(): Promise<void> {
    return this.loading ? Promise.resolve() : this.load();
  }

  search(): Promise<void> {
    if (this.loading) return Promise.resolve();
    const query = this.query.trim();
    this.submitted = query;
    if (!query) return Promise.resolve();
    return this.#run(true, async ({ chatId }) => {
      const page = await api.MessageSearch(chatId, query, '');
      return { messages: page?.messages ?? [], next: page?.next ?? '' };
    });
  }

  more(): Promise<void> {
    if (this.loading || !this.cursor || this.mode !== 'search') return Promise.resolve();
    const query = this.submitted;
    const cursor = this.cursor;
    return this.#run(false, async ({ chatId }) => {
      const page = await api.MessageSearch(chatId, query, cursor);
      return { messages: page?.messages ?? [], next: page?.next ?? '' };
    });
  }

  /**
   * Acts on a result through the owner, then brings the result up to date:
   * a deleted message (or one unpinned from the pinned list) leaves the
   * list, any other is fetched again. A failure of the action is passed on
   * to the row that shows it.
   */
  async act(
    onaction: PanelAction,
    message: Message,
    action: string,
    emoji?: string,
  ): Promise<void> {
    const ticket: Ticket = {
      number: this.#request,
      sessionKey: this.#store.session.sessionKey,
      target: { ...this.#target() },
    };
    await onaction(message, action, emoji);
    if (!this.#valid(ticket)) return;
    if (action === 'delete' || (action === 'unpin' && this.mode === 'pinned')) {
      this.results = this.results.filter((result) => result.id !== message.id);
      return;
    }
    try {
      const fresh = await api.Message(ticket.target.chatId, message.id);
      if (fresh && this.#valid(ticket))
        this.results = this.results.map((result) => (result.id === message.id ? fresh : result));
    } catch {
      // The result stays as it was; the next search or opening shows the change.
    }
  }
}
