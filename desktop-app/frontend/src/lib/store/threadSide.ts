// What the conversation store tells the open thread above it, and the reply
// counts it takes from there. The thread store uses the conversation; the
// conversation never names the thread store. The root hands the thread to
// the conversation as this side, so the dependency runs one way and news of
// the histories goes up through these calls.
import type { Message } from '../bridge/types';

export interface ThreadSide {
  /** The revision of the reply counts: a request notes it to know which counts came after it. */
  readonly countRevision: number;
  /** A message of a page asked for at `revision`, with the reply count that stands for it. */
  countedMessage(chatId: string, message: Message, revision: number): Message;
  /** A history of chatId was merged and now holds `messages`. */
  historyMerged(chatId: string, messages: Message[]): void;
  /** Another conversation opens: the thread of the one left closes. */
  conversationLeft(): void;
  /** A message was deleted: a thread open on it shows a placeholder parent. */
  messageDeleted(chatId: string, messageId: string): void;
  /** The user deleted a message: a thread open on it closes. */
  closeThreadOf(chatId: string, messageId: string): void;
  /** Whether the open thread is the one of messageId in chatId. */
  isOpenOn(chatId: string, messageId: string): boolean;
  /** The open thread, to compare after a wait (see parentAnswered); null when none is. */
  mark(): object | null;
  /**
   * A copy of a parent, asked for while the thread `mark` was open, for a
   * conversation whose history is not held. An older edit revision than the
   * one shown is dropped, as in every merge: the answer to an edit may come
   * after a change notice brought a later one.
   */
  parentAnswered(mark: object | null, answer: Message): void;
}

/** The side of a conversation store that has no thread above it. */
export const noThread: ThreadSide = {
  countRevision: 0,
  countedMessage: (_chatId, message) => message,
  historyMerged: () => {},
  conversationLeft: () => {},
  messageDeleted: () => {},
  closeThreadOf: () => {},
  isOpenOn: () => false,
  mark: () => null,
  parentAnswered: () => {},
};
