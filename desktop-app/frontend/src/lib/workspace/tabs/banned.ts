// The Banned tab of a conversation: its banned members, each with "Unban…".
import * as api from '../../bridge';
import type { WorkspaceChatDetails, WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { askModerate, ManagedTab } from './managed';

export class BannedTab extends ManagedTab {
  protected allowed(details: WorkspaceChatDetails): boolean {
    return details.moderateMembers;
  }

  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.DesktopBannedMembers(this.ws.needChat().id, cursor);
  }

  askUnban(row: WorkspaceRow): void {
    askModerate(this.ws, row, 'unban');
  }
}
