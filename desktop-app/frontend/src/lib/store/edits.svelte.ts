// The edits of messages and thread replies: the one being edited, the one
// whose edit history is shown, and saving an edit. Every edit goes through
// saveEdit here; where its answer joins what is shown (a conversation's
// history, or the open thread's replies) is the owner's of that text, which
// the root names with the landing it gives. The answer joins as every copy
// of a message does, by the newer-revision rule (revision.ts).
//
// It sits on the conversation list (refreshed after an edit, for its
// preview); the conversation and the thread above it open and close edits.
import * as api from '../bridge';
import type { ChangedNotice, Message } from '../bridge/types';
import type { ChatListStore } from './chatList.svelte';
import type { SessionEpoch } from './epoch';

/** A message or reply being edited, or whose edit history is shown. */
export interface EditTarget {
  message: Message;
  /** The parent for a reply, empty for a message. */
  parentId: string;
}

/**
 * Where the answer to an edit of `target` will go. It is asked before the
 * edit is sent, so that it can note what the answer must not undo (the
 * request numbers and the thread open then), and returns what takes the
 * answer.
 */
export type EditLanding = (target: EditTarget) => (answer: Message) => void;

export class EditStore {
  editing = $state.raw<EditTarget | null>(null);
  editHistory = $state.raw<EditTarget | null>(null);

  readonly #epoch: SessionEpoch;
  readonly #list: ChatListStore;
  readonly #landing: EditLanding;

  constructor(epoch: SessionEpoch, list: ChatListStore, landing: EditLanding) {
    this.#epoch = epoch;
    this.#list = list;
    this.#landing = landing;
  }

  /** The subscriptions of the edit events. */
  listen(): (() => void)[] {
    return [api.on('chat:changed', (notice) => this.#onChanged(notice))];
  }

  /** Opens the edit of a message, or of a reply for a `parentId`, unless one is open. */
  beginEdit(message: Message, parentId: string): void {
    if (message.editable && !this.editing) this.editing = { message, parentId };
  }

  /** Shows the edit history of a message, or of a reply for a `parentId`. */
  showEditHistory(message: Message, parentId: string): void {
    this.editHistory = { message, parentId };
  }

  /** Saves the edit of a message or of a reply; the dialog stays open until the answer is in. */
  async saveEdit(target: EditTarget, text: string, baseRevision: string): Promise<void> {
    if (this.editing !== target) throw new Error('Editing session ended');
    const epoch = this.#epoch.value;
    const land = this.#landing(target);
    const answer = await api.EditMessage(
      target.message.chatId,
      target.message.id,
      target.parentId,
      text,
      baseRevision,
    );
    if (!this.#epoch.holds(epoch) || this.editing !== target || !answer) return;
    land(answer);
    this.editing = null;
    void this.#list.loadChats();
  }

  /** The user closed the edit (or it was saved elsewhere). */
  closeEdit(): void {
    this.editing = null;
  }

  closeEditHistory(): void {
    this.editHistory = null;
  }

  /** Closes the edit and the edit history, whatever they show. */
  closeAll(): void {
    this.editing = null;
    this.editHistory = null;
  }

  /** A thread opens or closes: the edit of a reply and any edit history close. */
  closeForThread(): void {
    if (this.editing?.parentId) this.editing = null;
    this.editHistory = null;
  }

  /** Closes the edit and edit-history dialogs of one message, or of one reply for a `parentId`. */
  dismiss(chatId: string, messageId: string, parentId: string): void {
    const hits = (target: EditTarget | null) =>
      !!target &&
      target.message.chatId === chatId &&
      target.message.id === messageId &&
      target.parentId === parentId;
    if (hits(this.editing)) this.editing = null;
    if (hits(this.editHistory)) this.editHistory = null;
  }

  /** A message is gone: the dialogs of it and of the replies in its thread close. */
  messageGone(chatId: string, messageId: string): void {
    this.dismiss(chatId, messageId, '');
    const underIt = (target: EditTarget | null) =>
      !!target && target.message.chatId === chatId && target.parentId === messageId;
    if (underIt(this.editing)) this.editing = null;
    if (underIt(this.editHistory)) this.editHistory = null;
  }

  /** Drops the edits of the session that ended. */
  reset(): void {
    this.closeAll();
  }

  /**
   * A message or reply changed: a history shown of it is out of date, and
   * a conversation the user lost access to takes its dialogs with it.
   */
  #onChanged(notice: ChangedNotice): void {
    const { chatId, messageId, parentId } = notice;
    if (notice.accessLost) {
      if (this.editing?.message.chatId === chatId) this.editing = null;
      if (this.editHistory?.message.chatId === chatId) this.editHistory = null;
      return;
    }
    const history = this.editHistory;
    if (
      history &&
      history.message.chatId === chatId &&
      history.message.id === messageId &&
      history.parentId === parentId
    ) {
      this.editHistory = null;
    }
  }
}
