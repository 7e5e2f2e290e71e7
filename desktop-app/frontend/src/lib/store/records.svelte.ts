import { blankMessage } from '../bridge/blank.js';
import type { Message } from '../bridge/types';

/** One conversation's loaded history. */
export class HistoryRecord {
  /** Ascending by id, one record per id. */
  messages = $state.raw<Message[]>([]);
  hasMore = $state(false);
  /** The service answered for the newest page: until then `hasMore` says nothing. */
  started = $state(false);
  loading = $state(false);
  error = $state('');
  /**
   * Newer messages on the service that are not held: a history scrolled far
   * back lets go of its newest pages and loads them again on the way down.
   */
  skipped = $state(0);
  /**
   * Older messages on the service that are not held: 0 once the oldest page
   * was loaded, counted up as the oldest rows are let go again; null while
   * unknown (the service tells no count, only whether more lie further back).
   */
  older = $state<number | null>(null);
  /** A page of newer messages is on its way. */
  loadingNewer = false;
  /**
   * Every message that came since the newest page was merged is held: a
   * new one that comes with its record joins the end without a fetch.
   * False until that page is merged, and again whenever a message may have
   * gone by unheld (the conversation was not open, the stream broke).
   */
  live = false;
  /** The request numbers up to this one were made before a message went by unheld. */
  missed = 0;
  /** Message id → number of the message request whose answer last set it. */
  applied = new Map<string, number>();
  /** Messages that never show again in this history. */
  deleted = new Set<string>();
}

export interface StreamedContent {
  content: string;
  sequence: string;
  number: number;
}

/** The open thread. A new record is made for every opening. */
export class ThreadRecord {
  readonly chatId: string;
  readonly parentId: string;
  parent = $state.raw<Message | null>(null);
  replies = $state.raw<Message[]>([]);
  hasMore = $state(false);
  loading = $state(false);
  error = $state('');
  nextCursor = $state('');
  total = $state<number | undefined>(undefined);
  /** The parent was deleted while the thread was open; `parent` is its placeholder. */
  parentGone = false;
  deleted = new Set<string>();
  applied = new Map<string, number>();
  streamed = new Map<string, StreamedContent>();
  fetching = new Set<string>();
  resync = { running: false, again: false, foundMore: 0 };

  constructor(chatId: string, parentId: string, parent: Message | null) {
    this.chatId = chatId;
    this.parentId = parentId;
    this.parent = parent;
  }
}

export interface TypistEntry {
  userId: string;
  name: string;
  bot: boolean;
  status: string;
  at: number;
}

/** What stands for a deleted parent in its open thread. */
export function deletedPlaceholder(chatId: string, id: string): Message {
  return { ...blankMessage(id, chatId), deleted: true };
}
