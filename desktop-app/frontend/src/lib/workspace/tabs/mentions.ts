// The Mentions tab: where others @mentioned the user. Opening an unread
// mention marks it read first.
import * as api from '../../bridge';
import type { WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { TabModel } from '../tab';

export class MentionsTab extends TabModel {
  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.WorkspaceMentions(cursor);
  }

  open(row: WorkspaceRow): Promise<void> {
    return this.ws.openRow(row, () => api.WorkspaceReadMention(row.messageId, row.threadId !== ''));
  }

  markAllRead(): void {
    void this.ws.runAction(() => api.WorkspaceReadAllMentions(), 'All mentions marked read');
  }
}
