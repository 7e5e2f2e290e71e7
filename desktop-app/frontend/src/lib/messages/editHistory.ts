// The edit history of a message or reply: its earlier revisions, a page at a time.
import * as api from '../bridge';
import type { MessageEditPage } from '../bridge/types';
import type { EditTarget } from '../store/edits.svelte';

/** The page of revisions before `beforeRevision` ("0" for the newest page). */
export function editHistoryPage(
  target: EditTarget,
  beforeRevision: string,
): Promise<MessageEditPage> {
  return api.MessageEdits(
    target.message.chatId,
    target.message.id,
    target.parentId,
    beforeRevision,
  );
}
